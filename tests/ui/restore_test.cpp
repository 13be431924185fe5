#include "app_support/app_harness.h"
#include "main/game_app.h"
#include "ui/canvas.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace wz {
namespace {

using testing::AppHarness;

constexpr int W = 300;
constexpr int H = 200;

SurfacePtr noise_surface(unsigned seed) {
  SurfacePtr s{SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_RGB888)};
  std::mt19937 noise(seed);
  for (int y = 0; y < H; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(s->pixels) + y * s->pitch);
    for (int x = 0; x < W; ++x) row[x] = 0xFF000000u | (noise() & 0xFFFFFFu);
  }
  return s;
}

std::vector<std::uint32_t> pixels_of(const SDL_Surface* s) {
  std::vector<std::uint32_t> out;
  for (int y = 0; y < s->h; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(s->pixels) + y * s->pitch);
    out.insert(out.end(), row, row + s->w);
  }
  return out;
}

// Where two pictures of the same size first differ, as "x,y", or "" when they do not (comparing
// the vectors themselves would print every pixel on a failure).
std::string first_difference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, int width) {
  if (a.size() != b.size()) return "sizes differ";
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return std::to_string(i % static_cast<size_t>(width)) + "," + std::to_string(i / static_cast<size_t>(width));
  }
  return "";
}

// Rows of one colour each, with a few specks: most tiles are put back by filling, some by copying.
SurfacePtr gradient_surface() {
  SurfacePtr s{SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_RGB888)};
  std::mt19937 noise(11);
  for (int y = 0; y < H; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(s->pixels) + y * s->pitch);
    std::fill_n(row, W, 0xFF000000u | static_cast<std::uint32_t>(y * 0x010203));
    if (y % 7 == 0) row[noise() % W] = 0xFFFFFFFFu;
  }
  return s;
}

// A frame's worth of every kind of drawing, some of it cut by the edges and some of it covering
// whole tiles with solid paint, chosen by `seed`.
void draw_some(Canvas& c, unsigned seed) {
  std::mt19937 r(seed);
  const auto coord = [&](int limit) { return static_cast<int>(r() % static_cast<unsigned>(limit + 40)) - 20; };
  const auto color = [&] { return Color{static_cast<std::uint8_t>(r()), static_cast<std::uint8_t>(r()), static_cast<std::uint8_t>(r())}; };
  std::array<std::uint8_t, 7 * 5> mask{};
  for (auto& m : mask) m = static_cast<std::uint8_t>(r());
  for (int i = 0; i < 6; ++i) {
    switch (r() % 9) {
      case 0: c.fill_rect({coord(W), coord(H), 1 + static_cast<int>(r() % 90), 1 + static_cast<int>(r() % 60)}, color(), static_cast<int>(r() % 12)); break;
      case 1: c.stroke_rect({coord(W), coord(H), 5 + static_cast<int>(r() % 60), 5 + static_cast<int>(r() % 40)}, color(), 1 + static_cast<int>(r() % 3), static_cast<int>(r() % 9)); break;
      case 2: c.fill_circle({coord(W), coord(H)}, 1 + static_cast<int>(r() % 45), color()); break;
      case 3: c.stroke_circle({coord(W), coord(H)}, 3 + static_cast<int>(r() % 20), 1 + static_cast<int>(r() % 2), color()); break;
      case 4: c.line({coord(W), coord(H)}, {coord(W), coord(H)}, color(), 1 + static_cast<int>(r() % 3)); break;
      case 5: c.subpixel_line({coord(W) + 0.3, coord(H) + 0.7}, {coord(W) + 0.5, coord(H) + 0.1}, color(), 1.0 + (r() % 3) * 0.75); break;
      case 6: {
        const std::array<Point, 4> pts{{{coord(W), coord(H)}, {coord(W), coord(H)}, {coord(W), coord(H)}, {coord(W), coord(H)}}};
        c.polyline(pts, color(), (r() % 2) ? 1.0 : 3.0);
        break;
      }
      case 7: {
        const std::array<PointF, 3> pts{{{coord(W) + 0.25, coord(H) + 0.5}, {coord(W) + 0.0, coord(H) + 0.75}, {coord(W) + 0.5, coord(H) + 0.0}}};
        c.fill_polygon(pts, color());
        break;
      }
      default: c.blend_mask(coord(W), coord(H), mask.data(), 7, 5, 7, color()); break;
    }
  }
  if (r() % 4 == 0) c.fill_row(coord(H), color());
}

// Frame after frame, a canvas that puts back only what it drew over holds the same pixels as one
// that copies the whole backdrop, and what it reports as changed covers every pixel that changed.
TEST(CanvasRestore, PutsBackExactlyWhatTheWholeCopyWould) {
  SurfacePtr backdrops[] = {noise_surface(3), gradient_surface()};
  for (SurfacePtr& backdrop : backdrops) {
    SurfacePtr partial{SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_RGB888)};
    SurfacePtr whole{SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_RGB888)};
    Canvas incremental(partial.get());
    Canvas reference(whole.get());
    std::vector<std::uint32_t> before = pixels_of(partial.get());
    size_t partial_restores = 0;
    for (unsigned frame = 0; frame < 300; ++frame) {
      incremental.restore_from(backdrop.get());
      reference.copy_from(backdrop.get());
      draw_some(incremental, frame);
      incremental.finish_restore();
      draw_some(reference, frame);
      const std::vector<std::uint32_t> after = pixels_of(partial.get());
      ASSERT_EQ(first_difference(after, pixels_of(whole.get()), W), "") << "frame " << frame;
      const std::vector<Rect> changed = incremental.changed_rects();
      if (frame > 0) {
        partial_restores += changed.size() != 1 || changed[0].w != W || changed[0].h != H;
      }
      for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
          const size_t i = static_cast<size_t>(y) * W + static_cast<size_t>(x);
          if (after[i] == before[i]) continue;
          const bool covered = std::any_of(changed.begin(), changed.end(), [&](const Rect& r) {
            return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
          });
          ASSERT_TRUE(covered) << "frame " << frame << ": pixel " << x << "," << y << " changed unreported";
        }
      }
      before = after;
    }
    EXPECT_GT(partial_restores, 250u);  // the road under test was taken, not the whole copy
  }
}

TEST(CanvasRestore, CopiesEverythingAfterAnotherSourceOrForgetting) {
  SurfacePtr one = noise_surface(1);
  SurfacePtr two = noise_surface(2);
  SurfacePtr target{SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_RGB888)};
  Canvas c(target.get());
  c.restore_from(one.get());
  c.restore_from(two.get());
  EXPECT_EQ(first_difference(pixels_of(target.get()), pixels_of(two.get()), W), "");
  // Writes the canvas cannot see (straight into the pixels) are announced by forget_drawing.
  std::memset(target->pixels, 0, static_cast<size_t>(target->pitch) * H);
  c.forget_drawing();
  c.restore_from(two.get());
  EXPECT_EQ(first_difference(pixels_of(target.get()), pixels_of(two.get()), W), "");
  const std::vector<Rect> changed = c.changed_rects();
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].w, W);
  EXPECT_EQ(changed[0].h, H);
  // Nothing drawn since: the next restore moves nothing and reports nothing.
  c.restore_from(two.get());
  EXPECT_TRUE(c.changed_rects().empty());
}

// Every screen, frame after frame with its animations running and screens changing in between:
// the frame built on the previous one equals the same frame drawn over a whole fresh backdrop.
TEST(CanvasRestore, EveryScreenMatchesAWholeRedraw) {
  AppHarness h;
  h->status = "Verbindung wird aufgebaut …";
  h.mouse = {700, 300};
  const auto snapshot = [&] { return pixels_of(h->canvas().surface()); };
  for (const char* state : {"menu", "rules", "tutorial", "online", "lobby", "placement", "battle", "menu"}) {
    SCOPED_TRACE(state);
    h->state = state;
    if (std::string_view(state) == "battle") h->status = "";
    for (int step = 0; step < 4; ++step) {
      h.now += 170;
      h.mouse = {100 + 230 * step, 150 + 120 * step};
      h.frame();
      const std::vector<std::uint32_t> built = snapshot();
      h->canvas().forget_drawing();
      h.frame();
      ASSERT_EQ(first_difference(built, snapshot(), WIDTH), "") << "step " << step;
    }
  }
}

}  // namespace
}  // namespace wz
