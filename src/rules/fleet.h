#pragma once
// The sea, the fleet and the no-touch placement rule. Pure functions: no SDL, no JSON, no state.

#include <array>
#include <compare>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace wz {

inline constexpr int BOARD_SIZE = 10;
inline constexpr std::array<int, 5> FLEET = {5, 4, 3, 3, 2};
inline constexpr int FLEET_CELLS = 17;
inline constexpr std::array<std::string_view, 5> SHIP_NAMES = {
    "FLUGZEUGTRÄGER", "SCHLACHTSCHIFF", "KREUZER", "U-BOOT", "ZERSTÖRER"};

struct Cell {
  int x = 0;
  int y = 0;
  auto operator<=>(const Cell&) const = default;
};

// Cells from the ship's top or left end, consecutive along one row or one column.
using Ship = std::vector<Cell>;
// Ships in FLEET order.
using Fleet = std::vector<Ship>;

inline bool on_sea(Cell c) { return c.x >= 0 && c.x < BOARD_SIZE && c.y >= 0 && c.y < BOARD_SIZE; }

// Lays a ship out from `start`; checks nothing, so cells may lie beyond the sea.
Ship ship_cells(Cell start, int length, bool horizontal);

// True when `candidate` may stand on the sea beside `other_ships`: distinct cells, all on the sea,
// and no other ship's cell in the 3 x 3 block around any of its cells. The candidate's own earlier
// position must not be among `other_ships`.
bool can_place_ship(const std::vector<Cell>& candidate, const std::vector<Ship>& other_ships);

struct FleetPlacementError : std::runtime_error {
  FleetPlacementError() : std::runtime_error("Flotte konnte nicht platziert werden.") {}
};

// Draws a uniform integer from the inclusive range [low, high].
using UniformIntSource = std::function<int(int low, int high)>;

// A whole fleet in FLEET order that obeys the placement rule, from the process's unseeded generator.
// Throws FleetPlacementError when 500 passes of 300 tries per ship all fail.
Fleet random_fleet();
// The same with an injected source; per try it draws the orientation bit (1 horizontal), then x, then y.
Fleet random_fleet(const UniformIntSource& draw);

}  // namespace wz
