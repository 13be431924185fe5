#pragma once
// The room screen's waiting animation: eight dots on a ring, brightest leading.

#include "ui/geometry.h"

#include <cstdint>

namespace wz {

inline constexpr int LOADER_DOTS = 8;

struct LoaderDot {
  Point center;
  Color color;
};

// Dot `index` (0 dimmest … 7 brightest) at `ticks`; offsets truncated toward zero.
LoaderDot loader_dot(Point center, int index, std::uint32_t ticks);

}  // namespace wz
