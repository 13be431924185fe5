#include "rules/fleet.h"

#include <algorithm>
#include <random>
#include <set>

namespace wz {

namespace {

constexpr int MAX_PASSES = 500;
constexpr int MAX_TRIES_PER_SHIP = 300;

using Occupancy = std::array<std::array<bool, BOARD_SIZE>, BOARD_SIZE>;

// The block is cut at the edges of the sea: what lies beyond it cannot be occupied.
bool touches_occupied(const Ship& ship, const Occupancy& occupied) {
  for (const Cell& c : ship) {
    for (int nx = std::max(0, c.x - 1); nx <= std::min(BOARD_SIZE - 1, c.x + 1); ++nx) {
      for (int ny = std::max(0, c.y - 1); ny <= std::min(BOARD_SIZE - 1, c.y + 1); ++ny) {
        if (occupied[nx][ny]) return true;
      }
    }
  }
  return false;
}

}  // namespace

Ship ship_cells(Cell start, int length, bool horizontal) {
  Ship cells;
  cells.reserve(static_cast<size_t>(std::max(length, 0)));
  for (int k = 0; k < length; ++k) {
    cells.push_back(horizontal ? Cell{start.x + k, start.y} : Cell{start.x, start.y + k});
  }
  return cells;
}

bool can_place_ship(const std::vector<Cell>& candidate, const std::vector<Ship>& other_ships) {
  if (std::set<Cell>(candidate.begin(), candidate.end()).size() != candidate.size()) return false;
  if (!std::all_of(candidate.begin(), candidate.end(), on_sea)) return false;
  Occupancy occupied{};
  for (const Ship& ship : other_ships) {
    for (const Cell& c : ship) {
      // Cells of other ships off the sea can never be inside a block cut at the edges.
      if (on_sea(c)) occupied[c.x][c.y] = true;
    }
  }
  return !touches_occupied(candidate, occupied);
}

Fleet random_fleet(const UniformIntSource& draw) {
  for (int pass = 0; pass < MAX_PASSES; ++pass) {
    Fleet fleet;
    Occupancy occupied{};
    for (int length : FLEET) {
      bool placed = false;
      for (int attempt = 0; attempt < MAX_TRIES_PER_SHIP && !placed; ++attempt) {
        const bool horizontal = draw(0, 1) == 1;
        const int x = draw(0, horizontal ? BOARD_SIZE - length : BOARD_SIZE - 1);
        const int y = draw(0, horizontal ? BOARD_SIZE - 1 : BOARD_SIZE - length);
        Ship ship = ship_cells({x, y}, length, horizontal);
        if (touches_occupied(ship, occupied)) continue;
        for (const Cell& c : ship) occupied[c.x][c.y] = true;
        fleet.push_back(std::move(ship));
        placed = true;
      }
      if (!placed) break;
    }
    if (fleet.size() == FLEET.size()) return fleet;
  }
  throw FleetPlacementError();
}

Fleet random_fleet() {
  // Seeded from the system once per thread, so fleets differ from one run to the next.
  thread_local std::mt19937 generator{std::random_device{}()};
  return random_fleet([](int low, int high) { return std::uniform_int_distribution<int>(low, high)(generator); });
}

}  // namespace wz
