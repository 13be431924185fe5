#include "app_support/app_harness.h"
#include "main/game_app.h"
#include "ui/canvas.h"

#include <gtest/gtest.h>

#include <cmath>

namespace wz {
namespace {

using testing::AppHarness;

struct Sheet {
  static constexpr int W = 320;
  static constexpr int H = 240;
  explicit Sheet(std::size_t budget = Canvas::DEFAULT_STAMP_BUDGET)
      : surface(SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_RGB888)), canvas(surface.get(), budget) {}
  SurfacePtr surface;
  Canvas canvas;
};

// A line from the middle to the rim at the given step of a turn, as the radar's sweep draws it.
void sweep(Canvas& c, int step, int steps) {
  const double a = 2 * 3.14159265358979 * step / steps;
  c.line({160, 120}, {160 + static_cast<int>(std::cos(a) * 100), 120 + static_cast<int>(std::sin(a) * 100)}, CYAN, 3);
}

// Shapes that come once, or come again only after thousands of other drawings, never get a stamp:
// a sweep line turning by a step each frame among a few recurring shapes, and a growing ring.
TEST(StampCache, ShapesThatDoNotRecurSoonTakeNoRoom) {
  Sheet s;
  for (int turn = 0; turn < 2; ++turn) {
    for (int step = 0; step < 300; ++step) {
      for (int tile = 0; tile < 10; ++tile) s.canvas.fill_rect({10 + 30 * tile, 5, 24, 12}, CYAN, 3);
      sweep(s.canvas, step, 300);
    }
  }
  for (int radius = 3; radius < 100; ++radius) s.canvas.stroke_circle({160, 120}, radius, 2, CORAL);
  EXPECT_EQ(s.canvas.stamp_count(), 1u);  // the tile
  EXPECT_EQ(s.canvas.stamp_stats().built, 1u);

  // The same line twice in a row is a shape that recurs.
  sweep(s.canvas, 7, 300);
  sweep(s.canvas, 7, 300);
  EXPECT_EQ(s.canvas.stamp_count(), 2u);

  // Drawings through Cairo alone do not advance the window, so switching the stamps off and on
  // forgets the sightings: a shape seen before is new again after it.
  sweep(s.canvas, 100, 300);
  s.canvas.set_stamping(false);
  s.canvas.set_stamping(true);
  sweep(s.canvas, 100, 300);
  EXPECT_EQ(s.canvas.stamp_count(), 2u);
}

// Far more shapes than the budget holds, each drawn twice so that it earns a stamp, with one hot
// shape drawn between every two of them: the bytes never pass the budget, the oldest stamps leave
// one at a time, and the hot shape is a hit every time.
TEST(StampCache, BudgetHoldsAndRecentlyDrawnShapesStay) {
  constexpr std::size_t BUDGET = 48 * 1024;
  Sheet s(BUDGET);
  Canvas& c = s.canvas;
  c.fill_circle({40, 40}, 20, YELLOW);
  c.fill_circle({40, 40}, 20, YELLOW);
  ASSERT_EQ(c.stamp_count(), 1u);
  for (int i = 0; i < 400; ++i) {
    const Rect cold{80, 10, 40 + i % 200, 30 + i / 200 * 100};
    c.fill_rect(cold, CORAL, 6);
    c.fill_rect(cold, CORAL, 6);
    const std::uint64_t hits = c.stamp_stats().hits;
    c.fill_circle({40, 40}, 20, YELLOW);
    ASSERT_EQ(c.stamp_stats().hits, hits + 1) << "hot shape missed after cold shape " << i;
    ASSERT_LE(c.stamp_bytes(), BUDGET);
  }
  EXPECT_GT(c.stamp_stats().evicted, 300u);
  // Evicted one at a time: the cache stays nearly full instead of starting over.
  EXPECT_GT(c.stamp_bytes(), BUDGET * 3 / 4);

  // A smaller budget evicts at once; a shape larger than its share of the budget is drawn but not kept.
  c.set_stamp_budget(4096);
  EXPECT_LE(c.stamp_bytes(), 4096u);
  EXPECT_GE(c.stamp_count(), 1u);
  c.set_stamp_budget(0);
  EXPECT_EQ(c.stamp_count(), 0u);
  EXPECT_EQ(c.stamp_bytes(), 0u);
  c.fill_circle({40, 40}, 20, YELLOW);
  c.fill_circle({40, 40}, 20, YELLOW);
  EXPECT_EQ(c.stamp_count(), 0u);
  EXPECT_EQ(read_pixel(s.surface.get(), 40, 40), YELLOW);
}

// The menu with its radar at sixty frames a second: the stamps are made in the first frames, and
// after a full turn of the sweep they neither grow nor change. (Where the sweep's truncated end
// lies on an axis it stays put for two frames, so those four lines recur and may earn stamps.)
TEST(StampCache, MenuFramesKeepAFixedSetOfStamps) {
  AppHarness h;
  h->state = "menu";
  const auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      h.now += 16;
      h.frame();
    }
  };
  const Canvas& c = h->canvas();
  frames(3);
  const std::size_t first = c.stamp_count();
  EXPECT_GT(first, 10u);
  frames(450);  // a turn of the sweep takes 2π · 1.1 s, 432 frames
  const std::size_t count = c.stamp_count();
  const std::size_t bytes = c.stamp_bytes();
  const std::uint64_t built = c.stamp_stats().built;
  EXPECT_LE(count, first + 4);
  EXPECT_LE(bytes, Canvas::DEFAULT_STAMP_BUDGET / 8);
  frames(450);
  EXPECT_EQ(c.stamp_count(), count);
  EXPECT_EQ(c.stamp_bytes(), bytes);
  EXPECT_EQ(c.stamp_stats().built, built);
  EXPECT_EQ(c.stamp_stats().evicted, 0u);
}

}  // namespace
}  // namespace wz
