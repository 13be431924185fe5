#pragma once
// Where the boards lie in the window. The painters and the click routing both use these, so a
// click always lands on the cell that was drawn under it.

#include "rules/fleet.h"
#include "ui/geometry.h"

#include <optional>

namespace wz {

inline constexpr int CELL = 42;
inline constexpr int BOARD_PIXELS = BOARD_SIZE * CELL;

inline constexpr Point PLACEMENT_BOARD_ORIGIN{350, 200};
inline constexpr Point OWN_BOARD_ORIGIN{80, 202};
inline constexpr Point ENEMY_BOARD_ORIGIN{650, 202};

// The cell under `position`, half-open on both axes; the 2-pixel gaps belong to the cell left of or
// above them.
inline std::optional<Cell> cell_at(Point origin, Point position) {
  if (position.x < origin.x || position.x >= origin.x + BOARD_PIXELS || position.y < origin.y ||
      position.y >= origin.y + BOARD_PIXELS) {
    return std::nullopt;
  }
  return Cell{(position.x - origin.x) / CELL, (position.y - origin.y) / CELL};
}

// The centre of a cell's pitch square, where shot animations and the hydrophone overlay sit.
inline Point cell_centre(Point origin, Cell cell) {
  return {origin.x + CELL * cell.x + CELL / 2, origin.y + CELL * cell.y + CELL / 2};
}

}  // namespace wz
