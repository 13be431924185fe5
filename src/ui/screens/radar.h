#pragma once
// The menu's sonar display: where its sweep stands is a function of the tick clock alone.

#include "ui/geometry.h"

#include <cstdint>

namespace wz {

// The sweep angle in radians at `ticks`; one turn takes 2π × 1100 ms, clockwise on screen.
double radar_sweep_angle(std::uint32_t ticks);
// The end of the sweep line, each axis's offset truncated toward zero (never floored).
Point radar_sweep_end(Point center, int radius, std::uint32_t ticks);

}  // namespace wz
