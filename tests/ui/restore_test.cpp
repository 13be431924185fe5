#include "app_support/app_harness.h"
#include "main/game_app.h"
#include "ui/canvas.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <span>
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

// One drawing of a scene that changes a little from frame to frame.
struct Drawing {
  int kind = 0;
  Point at;
  int a = 0;
  int b = 0;
  int c = 0;
  Color color;
  std::vector<Point> points;  // polylines
};

Drawing random_drawing(std::mt19937& r) {
  const auto coord = [&](int limit) { return static_cast<int>(r() % static_cast<unsigned>(limit + 40)) - 20; };
  Drawing d;
  d.kind = static_cast<int>(r() % 9);
  d.at = {coord(W), coord(H)};
  d.a = 1 + static_cast<int>(r() % 70);
  d.b = 1 + static_cast<int>(r() % 50);
  d.c = static_cast<int>(r() % 4);
  d.color = {static_cast<std::uint8_t>(r()), static_cast<std::uint8_t>(r()), static_cast<std::uint8_t>(r())};
  if (d.kind == 6) {
    // A wave: many short segments across much of the canvas.
    for (int k = 0; k < 12; ++k) d.points.push_back({d.at.x + 25 * k, d.at.y + static_cast<int>(r() % 9)});
  }
  return d;
}

void draw(Canvas& c, const Drawing& d, std::span<const std::uint8_t> mask) {
  const Point p = d.at;
  switch (d.kind) {
    case 0: c.fill_rect({p.x, p.y, d.a, d.b}, d.color, d.c * 4); break;
    case 1: c.stroke_rect({p.x, p.y, d.a + 4, d.b + 4}, d.color, 1 + d.c % 3, d.c * 3); break;
    case 2: c.fill_circle(p, 1 + d.a / 2, d.color); break;
    case 3: c.stroke_circle(p, 3 + d.b / 3, 1 + d.c % 2, d.color); break;
    case 4: c.line(p, {p.x + d.a - 35, p.y + d.b - 25}, d.color, 1 + d.c % 3); break;
    case 5: c.subpixel_line({p.x + 0.3, p.y + 0.7}, {p.x + d.a - 30.5, p.y + d.b - 20.25}, d.color, 1.0 + d.c * 0.75); break;
    case 6: c.polyline(d.points, d.color, d.c == 3 ? 3.0 : 1.0); break;
    case 7: {
      const std::array<PointF, 3> pts{{{p.x + 0.25, p.y + 0.5}, {p.x + d.a + 0.0, p.y + 10.75}, {p.x + 10.5, p.y + d.b + 0.0}}};
      c.fill_polygon(pts, d.color);
      break;
    }
    case 8: c.blend_mask(p.x, p.y, mask.data(), 7, 5, 7, d.color); break;
    default: c.fill_rect({p.x, p.y, d.a, d.b}, {250, 250, 240}, 3); break;
  }
}

// A scene that stays mostly the same: each frame moves, recolours, replaces or reorders a few of
// its drawings, sometimes nothing, sometimes only one point of a wave or one panel added or taken
// away in the middle, sometimes draws outside the frame. Every frame equals the scene drawn whole over the backdrop, and what is reported as
// changed covers every pixel that changed; a frame without change touches nothing.
TEST(CanvasRestore, AFrameBuiltOnThePreviousEqualsTheWholeScene) {
  SurfacePtr backdrop = gradient_surface();
  SurfacePtr kept{SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_RGB888)};
  SurfacePtr whole{SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_RGB888)};
  Canvas incremental(kept.get());
  Canvas reference(whole.get());
  std::mt19937 r(7);
  std::array<std::uint8_t, 7 * 5> mask{};
  for (auto& m : mask) m = static_cast<std::uint8_t>(r());
  std::vector<Drawing> scene;
  for (int i = 0; i < 30; ++i) scene.push_back(random_drawing(r));
  std::vector<std::uint32_t> before = pixels_of(kept.get());
  int still_frames = 0;
  int small_frames = 0;
  for (int frame = 0; frame < 400; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const unsigned what = frame == 0 ? 9 : r() % 10;
    const bool still = what == 0;
    bool one_point = false;
    Rect near_point;
    if (what == 1) {
      // Only one point of one wave moves by a pixel.
      for (Drawing& d : scene) {
        if (d.kind != 6 || d.c == 3) continue;
        const size_t k = 1 + r() % (d.points.size() - 2);
        d.points[k].y += 1;
        // Its two segments, a hairline's reach around them, to whole tiles.
        const int x0 = (std::max(0, std::min(d.points[k - 1].x, d.points[k + 1].x) - 3) / 8) * 8;
        const int x1 = std::max(d.points[k - 1].x, d.points[k + 1].x) + 4;
        int y0 = H, y1 = 0;
        for (size_t j = k - 1; j <= k + 1; ++j) {
          y0 = std::min(y0, d.points[j].y - 4);
          y1 = std::max(y1, d.points[j].y + 4);
        }
        near_point = {x0, (std::max(0, y0) / 8) * 8, ((x1 + 7) / 8) * 8 - x0, ((y1 + 7) / 8) * 8 - (std::max(0, y0) / 8) * 8};
        one_point = true;
        break;
      }
    } else if (what == 2) {
      // One panel comes or goes somewhere in the middle of the drawing.
      const auto panel = std::find_if(scene.begin(), scene.end(), [](const Drawing& d) { return d.kind == 10; });
      Drawing added;
      added.kind = 10;
      added.at = {static_cast<int>(r() % (W - 40)), static_cast<int>(r() % (H - 30))};
      added.a = 10 + static_cast<int>(r() % 30);
      added.b = 10 + static_cast<int>(r() % 20);
      const Drawing& d = panel != scene.end() ? *panel : added;
      // Its box and the pixel of margin the canvas marks, to whole tiles.
      const int x0 = std::max(0, d.at.x - 1) / 8 * 8;
      const int y0 = std::max(0, d.at.y - 1) / 8 * 8;
      near_point = {x0, y0, (d.at.x + d.a + 1 + 7) / 8 * 8 - x0, (d.at.y + d.b + 1 + 7) / 8 * 8 - y0};
      one_point = true;
      if (panel != scene.end()) {
        scene.erase(panel);
      } else {
        scene.insert(scene.begin() + static_cast<std::ptrdiff_t>(r() % scene.size()), added);
      }
    } else if (!still) {
      for (unsigned n = 1 + r() % 3; n > 0; --n) {
        Drawing& d = scene[r() % scene.size()];
        switch (r() % 4) {
          case 0: d.at.x += 1 + static_cast<int>(r() % 3); break;
          case 1: d.color.g = static_cast<std::uint8_t>(d.color.g + 40); break;
          case 2: d = random_drawing(r); break;
          default: std::swap(d, scene[r() % scene.size()]); break;
        }
      }
    }
    incremental.restore_from(backdrop.get());
    reference.copy_from(backdrop.get());
    for (const Drawing& d : scene) draw(incremental, d, mask);
    incremental.finish_restore();
    for (const Drawing& d : scene) draw(reference, d, mask);
    if (frame % 7 == 3) {
      // Drawing between frames shows at once and is gone in the next frame.
      const Drawing extra = random_drawing(r);
      draw(incremental, extra, mask);
      draw(reference, extra, mask);
    }
    const std::vector<std::uint32_t> after = pixels_of(kept.get());
    ASSERT_EQ(first_difference(after, pixels_of(whole.get()), W), "");
    const std::vector<Rect> changed = incremental.changed_rects();
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const size_t i = static_cast<size_t>(y) * W + static_cast<size_t>(x);
        if (after[i] == before[i]) continue;
        const bool covered = std::any_of(changed.begin(), changed.end(), [&](const Rect& c) { return c.contains({x, y}); });
        ASSERT_TRUE(covered) << "pixel " << x << "," << y << " changed unreported";
      }
    }
    const bool after_extra = frame % 7 == 4 || frame % 7 == 3;
    if (still && !after_extra) {
      EXPECT_TRUE(changed.empty());
      ++still_frames;
    }
    if (one_point && !after_extra) {
      for (const Rect& c : changed) {
        EXPECT_TRUE(c.x >= near_point.x && c.y >= near_point.y && c.x + c.w <= near_point.x + near_point.w &&
                    c.y + c.h <= near_point.y + near_point.h)
            << "a moved wave point or a panel that came or went redrew " << c.x << "," << c.y << " " << c.w << "x"
            << c.h;
      }
      ++small_frames;
    }
    before = after;
  }
  EXPECT_GT(still_frames, 10);
  EXPECT_GT(small_frames, 10);
}

TEST(CanvasRestore, CopiesEverythingAfterAnotherSourceOrForgetting) {
  SurfacePtr one = noise_surface(1);
  SurfacePtr two = noise_surface(2);
  SurfacePtr target{SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_RGB888)};
  Canvas c(target.get());
  c.restore_from(one.get());
  c.restore_from(two.get());
  c.finish_restore();
  EXPECT_EQ(first_difference(pixels_of(target.get()), pixels_of(two.get()), W), "");
  // Writes the canvas cannot see (straight into the pixels) are announced by forget_drawing.
  std::memset(target->pixels, 0, static_cast<size_t>(target->pitch) * H);
  c.forget_drawing();
  c.restore_from(two.get());
  c.finish_restore();
  EXPECT_EQ(first_difference(pixels_of(target.get()), pixels_of(two.get()), W), "");
  const std::vector<Rect> changed = c.changed_rects();
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].w, W);
  EXPECT_EQ(changed[0].h, H);
  // Nothing drawn since: the next restore moves nothing and reports nothing.
  c.restore_from(two.get());
  EXPECT_TRUE(c.changed_rects().empty());
}

// Panels over their shadows, a disc, text and a wave: a frame leaves out what the next shape paints
// over whole (the shadow under its panel), and a whole frame copies the backdrop only around the
// big solid covers. Either way every frame, whole or built on the previous, equals the scene drawn
// at once over a fresh copy; so does a frame forgotten half-way through its drawing.
TEST(CanvasRestore, WhatIsPaintedOverIsNeitherCopiedNorDrawn) {
  SurfacePtr backdrop = noise_surface(5);
  SurfacePtr kept{SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_RGB888)};
  SurfacePtr whole{SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_RGB888)};
  Canvas incremental(kept.get());
  Canvas reference(whole.get());
  std::array<std::uint8_t, 7 * 5> mask{};
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<std::uint8_t>(i * 37);
  const auto scene = [&](Canvas& c, int frame, bool forget_midway) {
    const Rect panel{20 + frame % 3, 30, 160, 120};
    c.fill_rect(panel.moved(0, 8), {3, 12, 23}, 20);
    c.fill_rect(panel, {8, 31, 51}, 20);
    c.stroke_rect(panel, {35, 82, 103}, 1, 20);
    // Waves over the panel, and under the disc and the bottom band drawn after them.
    const std::array<Point, 9> wave{{{-10, 60 + frame % 2}, {30, 64}, {60, 70}, {150, 62}, {185, 95}, {200, 100},
                                     {240, 90 - frame % 3}, {260, 85}, {310, 66}}};
    c.polyline(wave, {11, 55, 68});
    const std::array<Point, 4> low_wave{{{-10, 185}, {100, 188 + frame % 2}, {200, 184}, {310, 186}}};
    c.polyline(low_wave, {28, 102, 113});
    if (forget_midway) c.forget_drawing();
    c.blend_mask(40, 50 + frame % 4, mask.data(), 7, 5, 7, {232, 246, 249});
    c.fill_circle({230, 100}, 60 - frame % 2, {12, 62, 76});
    c.fill_rect({200 + frame, 80, 30, 20}, {255, 103, 94}, 4);
    // A face narrower than what lies under it.
    c.fill_rect({190, 10, 100, 50}, {55, 105, 126}, 10);
    c.fill_rect({210, 14, 40, 40}, {13, 39, 64}, 3);
    // A wave that ends just inside a square box drawn after it.
    const std::array<Point, 3> edge_wave{{{100, 150}, {118, 152 + frame % 2}, {140, 151}}};
    c.polyline(edge_wave, {55, 224, 232});
    c.fill_rect({120, 140, 100, 50}, {5, 16, 31}, 0);
    c.fill_rect({-30, 170, 360, 90}, {9, 35, 56}, 6);
  };
  for (int frame = 0; frame < 12; ++frame) {
    SCOPED_TRACE(frame);
    if (frame % 4 == 0) incremental.forget_drawing();
    incremental.restore_from(backdrop.get());
    scene(incremental, frame, frame % 5 == 2);
    incremental.finish_restore();
    reference.copy_from(backdrop.get());
    scene(reference, frame, false);
    ASSERT_EQ(first_difference(pixels_of(kept.get()), pixels_of(whole.get()), W), "");
  }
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
    // Long and short steps: animations that move a lot, a little or not at all.
    constexpr std::array<int, 6> STEP_MS = {170, 16, 16, 0, 170, 16};
    for (int step = 0; step < static_cast<int>(STEP_MS.size()); ++step) {
      h.now += static_cast<std::uint32_t>(STEP_MS[static_cast<size_t>(step)]);
      if (step % 2 == 0) h.mouse = {100 + 230 * step / 2, 150 + 120 * step / 2};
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
