/*
 * Draws the menu's decorative radar: fixed rings and a grid cross, a sweeping wedge with its sweep
 * line, and three fixed blips. The sweep angle depends only on the tick count, and draw_radar
 * reads the clock once and passes that value to both the wedge and the line, so they stay aligned.
 */
#include "ui/screens/radar.h"

#include "main/game_app.h"

#include <array>
#include <cmath>

namespace wz {

namespace {

constexpr Color OUTER_RING{10, 45, 61};
constexpr Color MIDDLE_RING{12, 57, 72};
constexpr Color SCREEN_FACE{8, 36, 57};
constexpr Color RIM{29, 102, 119};
constexpr Color GRID{24, 78, 95};
constexpr Color WEDGE{12, 62, 76};
constexpr Color BLIP{120, 249, 243};
constexpr double SWEEP_MS_PER_RADIAN = 1100.0;
// The wedge trails the sweep line by 0.42 radians.
constexpr double WEDGE_TRAIL = 0.42;
// Fixed offsets from the centre; the blips do not follow the sweep.
constexpr std::array<Point, 3> BLIP_OFFSETS = {{{54, -32}, {-61, 46}, {27, 70}}};

}  // namespace

// The angle is not reduced modulo 2π; cos and sin take it as it grows. At 1100 ticks it is 1
// radian.
double radar_sweep_angle(std::uint32_t ticks) { return ticks / SWEEP_MS_PER_RADIAN; }

Point radar_sweep_end(Point c, int r, std::uint32_t ticks) {
  const double a = radar_sweep_angle(ticks);
  // With r = 115 at 1 radian this gives offsets 62 and 96 (62.1 and 96.8, truncated).
  return {c.x + static_cast<int>(std::cos(a) * r), c.y + static_cast<int>(std::sin(a) * r)};
}

void GameApp::draw_radar(Point c, int r) {
  canvas().stroke_circle(c, r + 18, 2, OUTER_RING);
  canvas().stroke_circle(c, r + 9, 1, MIDDLE_RING);
  canvas().fill_circle(c, r, SCREEN_FACE);
  canvas().stroke_circle(c, r, 2, RIM);
  // Grid rings at a third and two thirds of r: for r = 115, radii 37 and 75.
  for (double fraction : {0.33, 0.66}) canvas().stroke_circle(c, static_cast<int>(r * fraction), 1, GRID);
  canvas().line({c.x - r, c.y}, {c.x + r, c.y}, GRID);
  canvas().line({c.x, c.y - r}, {c.x, c.y + r}, GRID);

  // With y pointing down a growing angle turns clockwise.
  const std::uint32_t now = ticks();
  const double a = radar_sweep_angle(now);
  const std::array<PointF, 3> wedge = {{
      {static_cast<double>(c.x), static_cast<double>(c.y)},
      {c.x + std::cos(a - WEDGE_TRAIL) * r, c.y + std::sin(a - WEDGE_TRAIL) * r},
      {c.x + std::cos(a) * r, c.y + std::sin(a) * r},
  }};
  // The wedge spans from a − 0.42 to a, so its leading edge lies on the sweep line.
  canvas().fill_polygon(wedge, WEDGE);
  // Only the sweep line's end is truncated; the wedge keeps its exact corners.
  canvas().line(c, radar_sweep_end(c, r, now), CYAN, 3);
  canvas().fill_circle(c, 5, CYAN);

  // Blips are drawn last, so they stay visible over the wedge.
  for (const Point& offset : BLIP_OFFSETS) {
    const Point blip{c.x + offset.x, c.y + offset.y};
    canvas().fill_circle(blip, 3, BLIP);
    canvas().stroke_circle(blip, 7, 1, CYAN);
  }
}

}  // namespace wz
