/*
 * Computes and draws the waiting ring's eight dots from the tick clock alone; draw_loader reads
 * the clock once, so every dot in a frame shares one time.
 */
#include "ui/screens/loader.h"

#include "main/game_app.h"

#include <cmath>
#include <numbers>

namespace wz {

namespace {

constexpr double LOADER_MS_PER_RADIAN = 350.0;
constexpr double LOADER_RADIUS = 22.0;

std::uint8_t dimmed(std::uint8_t channel, double f) { return static_cast<std::uint8_t>(channel * f); }

}  // namespace

LoaderDot loader_dot(Point center, int index, std::uint32_t ticks) {
  // Dots sit π/4 apart, and the whole ring turns one radian every 350 ms.
  const double angle = ticks / LOADER_MS_PER_RADIAN + index * std::numbers::pi / 4;
  // Brightness is (index + 1) / 8: dot 0 is at one eighth of CYAN, dot 7 at full.
  const double f = (index + 1) / static_cast<double>(LOADER_DOTS);
  return {{center.x + static_cast<int>(std::cos(angle) * LOADER_RADIUS),
           center.y + static_cast<int>(std::sin(angle) * LOADER_RADIUS)},
          {dimmed(CYAN.r, f), dimmed(CYAN.g, f), dimmed(CYAN.b, f)}};
}

void GameApp::draw_loader(Point center) {
  const std::uint32_t now = ticks();
  for (int i = 0; i < LOADER_DOTS; ++i) {
    const LoaderDot dot = loader_dot(center, i, now);
    canvas().fill_circle(dot.center, 4, dot.color);
  }
}

}  // namespace wz
