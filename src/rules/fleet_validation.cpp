#include "rules/fleet_validation.h"

namespace wz {

namespace {

// A ship must be exactly what ship_cells lays out from its first cell in one of the two directions;
// that rules out bends, gaps, reversed order and wrong lengths in one comparison.
bool is_straight_ship(const Ship& ship, int length) {
  if (static_cast<int>(ship.size()) != length || ship.empty()) return false;
  return ship == ship_cells(ship.front(), length, true) || ship == ship_cells(ship.front(), length, false);
}

}  // namespace

bool is_valid_fleet(const Fleet& fleet) {
  if (fleet.size() != FLEET.size()) return false;
  for (size_t i = 0; i < fleet.size(); ++i) {
    if (!is_straight_ship(fleet[i], FLEET[i])) return false;
  }
  for (size_t i = 0; i < fleet.size(); ++i) {
    std::vector<Ship> others;
    others.reserve(fleet.size() - 1);
    for (size_t j = 0; j < fleet.size(); ++j) {
      if (j != i) others.push_back(fleet[j]);
    }
    if (!can_place_ship(fleet[i], others)) return false;
  }
  return true;
}

}  // namespace wz
