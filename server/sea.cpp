/*
 * Keeps one fleet under fire: the constructor marks each ship's cells with its index plus one,
 * fire records the shot and counts hits per ship, and echo scans the blocks around a cell for
 * floating ships. Fire and echo read the same owner grid, and a ship counts as sunk once its hit
 * count equals its length, so echo ignores a ship from the shot that sinks it.
 */
#include "sea.h"

#include <algorithm>
#include <cstdlib>

namespace wz {

Sea::Sea(Fleet fleet) : fleet_(std::move(fleet)), hits_(fleet_.size(), 0) {
  for (size_t i = 0; i < fleet_.size(); ++i) {
    for (const Cell& c : fleet_[i]) owner_[index(c)] = static_cast<unsigned char>(i + 1);
  }
}

bool Sea::all_sunk() const {
  for (size_t i = 0; i < fleet_.size(); ++i) {
    if (!is_sunk(i)) return false;
  }
  return true;
}

ShotOutcome Sea::fire(Cell target) {
  shots_[index(target)] = true;
  ShotOutcome outcome;
  const unsigned char owner = owner_[index(target)];
  if (owner == 0) return outcome;
  outcome.hit = true;
  // The grid stores index plus one so that zero can mean open water; owner 1 is ship 0.
  const size_t ship = owner - 1u;
  ++hits_[ship];
  if (is_sunk(ship)) {
    outcome.sunk_ship = ship;
    outcome.fleet_sunk = all_sunk();
  }
  return outcome;
}

std::string_view Sea::echo(Cell center) const {
  int nearest = 3;  // Chebyshev distance of the nearest floating ship cell, capped beyond 2
  for (int y = std::max(0, center.y - 2); y <= std::min(BOARD_SIZE - 1, center.y + 2); ++y) {
    for (int x = std::max(0, center.x - 2); x <= std::min(BOARD_SIZE - 1, center.x + 2); ++x) {
      const unsigned char owner = owner_[index({x, y})];
      if (owner == 0 || is_sunk(owner - 1u)) continue;
      nearest = std::min(nearest, std::max(std::abs(x - center.x), std::abs(y - center.y)));
    }
  }
  // A floating ship cell at (cx+2, cy+1) has Chebyshev distance 2, so the echo is weak.
  if (nearest <= 1) return ECHO_STRONG;
  if (nearest == 2) return ECHO_WEAK;
  return ECHO_SILENT;
}

}  // namespace wz
