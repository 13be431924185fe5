#pragma once
// The named colours every screen uses. A colour that only one drawing uses stays at that drawing.

#include "ui/geometry.h"

namespace wz {

inline constexpr Color NAVY{5, 16, 31};
inline constexpr Color NAVY_2{9, 28, 49};
inline constexpr Color PANEL{13, 39, 64};
inline constexpr Color PANEL_LIGHT{20, 55, 82};
inline constexpr Color CYAN{55, 224, 232};
inline constexpr Color CYAN_DARK{26, 157, 171};
inline constexpr Color WHITE{232, 246, 249};
inline constexpr Color MUTED{129, 164, 178};
inline constexpr Color CORAL{255, 103, 94};
inline constexpr Color YELLOW{255, 205, 91};
inline constexpr Color WATER_A{12, 48, 76};
inline constexpr Color WATER_B{14, 54, 84};
inline constexpr Color SHIP{103, 144, 160};
inline constexpr Color SHIP_EDGE{163, 198, 208};

}  // namespace wz
