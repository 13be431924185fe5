#include "app_support/app_harness.h"
#include "main/game_app.h"
#include "ui/canvas.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace wz {
namespace {

using testing::AppHarness;

// The same noisy picture twice, one drawn through stamps and one straight through Cairo.
struct TwoRoads {
  static constexpr int W = 320;
  static constexpr int H = 240;
  SurfacePtr stamped{SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_RGB888)};
  SurfacePtr direct{SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_RGB888)};

  TwoRoads() {
    std::mt19937 noise(7);
    for (SDL_Surface* s : {stamped.get(), direct.get()}) {
      noise.seed(7);
      for (int y = 0; y < H; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(s->pixels) + y * s->pitch);
        for (int x = 0; x < W; ++x) row[x] = 0xFF000000u | (noise() & 0xFFFFFFu);
      }
    }
  }

  // Draws with both canvases and reports the first pixel where they differ.
  void expect_same(const std::function<void(Canvas&)>& draw, const char* what) {
    Canvas a(stamped.get());
    Canvas b(direct.get());
    b.set_stamping(false);
    draw(a);
    draw(b);
    EXPECT_EQ(b.stamp_count(), 0u);
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        if (read_pixel(stamped.get(), x, y) != read_pixel(direct.get(), x, y)) {
          ADD_FAILURE() << what << ": first difference at " << x << "," << y;
          return;
        }
      }
    }
  }
};

// A stamp is built at the second anchor that lies wholly on the surface (the first only makes the
// shape known) and reused at the others, some cut by the edge of the surface; every colour and
// every background gives the pixels Cairo gives.
TEST(CanvasStamps, GiveCairosOwnPixels) {
  const std::vector<Point> anchors = {{20, 30}, {151, 97}, {-9, 210}, {300, -6}, {64, 64}};
  const std::vector<Color> colors = {CYAN, {12, 62, 76}, {255, 255, 255}, {1, 0, 254}, YELLOW};
  struct Shape {
    const char* what;
    std::function<void(Canvas&, Point, Color)> draw;
  };
  const std::vector<Shape> shapes = {
      {"tile", [](Canvas& c, Point p, Color k) { c.fill_rect({p.x, p.y, 40, 40}, k, 4); }},
      {"hull", [](Canvas& c, Point p, Color k) { c.fill_rect({p.x, p.y, 198, 22}, k, 13); }},
      {"square", [](Canvas& c, Point p, Color k) { c.fill_rect({p.x, p.y, 17, 9}, k); }},
      {"inset outline", [](Canvas& c, Point p, Color k) { c.stroke_rect({p.x, p.y, 36, 36}, k, 2, 5); }},
      {"hull edge", [](Canvas& c, Point p, Color k) { c.stroke_rect({p.x, p.y, 22, 114}, k, 2, 13); }},
      {"thin frame", [](Canvas& c, Point p, Color k) { c.stroke_rect({p.x, p.y, 150, 50}, k, 1, 10); }},
      {"dot", [](Canvas& c, Point p, Color k) { c.fill_circle(p, 2, k); }},
      {"disc", [](Canvas& c, Point p, Color k) { c.fill_circle(p, 31, k); }},
      {"radar screen", [](Canvas& c, Point p, Color k) { c.fill_circle(p, 115, k); }},
      {"ring", [](Canvas& c, Point p, Color k) { c.stroke_circle(p, 7, 2, k); }},
      {"thin ring", [](Canvas& c, Point p, Color k) { c.stroke_circle(p, 37, 1, k); }},
      {"outer ring", [](Canvas& c, Point p, Color k) { c.stroke_circle(p, 133, 2, k); }},
      {"glint", [](Canvas& c, Point p, Color k) { c.line(p, {p.x + 25, p.y}, k); }},
      {"cross", [](Canvas& c, Point p, Color k) { c.line({p.x + 7, p.y - 7}, {p.x - 7, p.y + 7}, k, 3); }},
      {"sweep", [](Canvas& c, Point p, Color k) { c.line(p, {p.x - 114, p.y + 3}, k, 3); }},
      {"steep", [](Canvas& c, Point p, Color k) { c.line(p, {p.x + 5, p.y + 80}, k, 2); }},
      {"point", [](Canvas& c, Point p, Color k) { c.line(p, p, k, 3); }},
  };
  for (const Shape& shape : shapes) {
    TwoRoads roads;
    roads.expect_same(
        [&](Canvas& c) {
          for (size_t i = 0; i < anchors.size(); ++i) shape.draw(c, anchors[i], colors[i % colors.size()]);
          for (size_t i = 0; i < anchors.size(); ++i) shape.draw(c, anchors[i], colors[(i + 2) % colors.size()]);
        },
        shape.what);
  }
}

TEST(CanvasStamps, OneStampPerRecurringShape) {
  TwoRoads roads;
  Canvas c(roads.stamped.get());
  for (int i = 0; i < 7; ++i) c.fill_rect({10 + 42 * i, 10, 40, 40}, CYAN, 4);
  EXPECT_EQ(c.stamp_count(), 1u);
  EXPECT_EQ(c.stamp_stats().built, 1u);
  EXPECT_EQ(c.stamp_stats().hits, 5u);  // the first drawing only makes the shape known
  c.fill_rect({10, 60, 40, 40}, CYAN, 5);
  c.stroke_circle({50, 150}, 15, 2, CORAL);
  EXPECT_EQ(c.stamp_count(), 1u);
  c.fill_rect({60, 60, 40, 40}, CYAN, 5);
  c.stroke_circle({150, 150}, 15, 2, CORAL);
  EXPECT_EQ(c.stamp_count(), 3u);
  EXPECT_GT(c.stamp_bytes(), 0u);
}

// Whole screens once every shape that recurs has its stamp: the same frame through stamps and
// through Cairo alone.
TEST(CanvasStamps, WarmScreensEqualCairosFrames) {
  for (const char* state : {"menu", "battle"}) {
    SCOPED_TRACE(state);
    AppHarness h;
    h->state = state;
    h->status = "Verbindung wird aufgebaut …";
    h.mouse = {700, 300};
    h.now = 2345;
    h->canvas().set_stamping(false);
    h.frame();
    std::vector<Color> direct;
    for (int y = 0; y < HEIGHT; ++y) {
      for (int x = 0; x < WIDTH; ++x) direct.push_back(h.pixel(x, y));
    }
    h->canvas().set_stamping(true);
    // A still frame is built on the one before and draws nothing again; these are drawn whole.
    const auto whole_frame = [&] {
      h->canvas().forget_drawing();
      h.frame();
    };
    for (int i = 0; i < 3; ++i) whole_frame();
    ASSERT_GT(h->canvas().stamp_count(), 10u);
    const std::uint64_t hits = h->canvas().stamp_stats().hits;
    whole_frame();
    EXPECT_GT(h->canvas().stamp_stats().hits, hits);
    for (int y = 0, first = 1; y < HEIGHT && first; ++y) {
      for (int x = 0; x < WIDTH; ++x) {
        if (h.pixel(x, y) != direct[static_cast<size_t>(y) * WIDTH + static_cast<size_t>(x)]) {
          ADD_FAILURE() << "first difference at " << x << "," << y;
          first = 0;
          break;
        }
      }
    }
  }
}

}  // namespace
}  // namespace wz
