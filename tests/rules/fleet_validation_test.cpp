/*
 * Checks is_valid_fleet against good fleets: a stacked fleet, a vertical fleet ending on the
 * bottom edge, and random fleets. It then applies single changes to the stacked fleet, each of
 * which must be refused. The refusals show that a valid fleet has exactly the FLEET lengths in
 * FLEET order, and that each ship is a consecutive run listed from its top or left end. Every cell
 * must lie on the sea, and no two ships may overlap or touch, not even at a corner.
 */
#include "rules/fleet_validation.h"

#include <gtest/gtest.h>

namespace wz {
namespace {

// Rows 0, 2, 4, 6, 8 from the left edge: every ship one free row from the next.
Fleet stacked_fleet() {
  Fleet fleet;
  // Ship i starts at (0, 2i), so the ships fill rows 0, 2, 4, 6 and 8 in FLEET order.
  for (size_t i = 0; i < FLEET.size(); ++i) fleet.push_back(ship_cells({0, 2 * static_cast<int>(i)}, FLEET[i], true));
  return fleet;
}

TEST(FleetValidation, AcceptsWellFormedAndRandomFleets) {
  EXPECT_TRUE(is_valid_fleet(stacked_fleet()));
  Fleet vertical;
  // Ship i lies in column 2i from row 10 - length, so its last cell is on row 9.
  for (size_t i = 0; i < FLEET.size(); ++i) vertical.push_back(ship_cells({2 * static_cast<int>(i), BOARD_SIZE - FLEET[i]}, FLEET[i], false));
  EXPECT_TRUE(is_valid_fleet(vertical));  // ends on the bottom edge
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(is_valid_fleet(random_fleet()));
}

TEST(FleetValidation, RefusesEveryBrokenFleet) {
  struct Case {
    const char* what;
    void (*damage)(Fleet&);
  };
  const Case cases[] = {
      {"empty", [](Fleet& f) { f.clear(); }},
      {"four ships", [](Fleet& f) { f.pop_back(); }},
      {"six ships", [](Fleet& f) { f.push_back(ship_cells({9, 9}, 1, true)); }},
      {"order swapped", [](Fleet& f) { std::swap(f[0], f[1]); }},
      {"ship too short", [](Fleet& f) { f[0].pop_back(); }},
      {"ship too long", [](Fleet& f) { f[4].push_back({2, 8}); }},
      {"gap", [](Fleet& f) { f[1][3] = {4, 2}; }},
      {"bent", [](Fleet& f) { f[2] = {{0, 4}, {1, 4}, {1, 5}}; }},
      {"reversed", [](Fleet& f) { std::reverse(f[0].begin(), f[0].end()); }},
      {"diagonal", [](Fleet& f) { f[4] = {{0, 8}, {1, 9}}; }},
      {"repeated cell", [](Fleet& f) { f[4] = {{0, 8}, {0, 8}}; }},
      {"off the sea", [](Fleet& f) { f[0] = ship_cells({6, 0}, 5, true); }},
      {"negative", [](Fleet& f) { f[4] = ship_cells({-1, 8}, 2, true); }},
      {"overlap", [](Fleet& f) { f[4] = ship_cells({0, 6}, 2, true); }},
      {"touching edge", [](Fleet& f) { f[4] = ship_cells({0, 7}, 2, true); }},
      {"touching corner", [](Fleet& f) { f[4] = ship_cells({3, 7}, 2, true); }},
  };
  for (const Case& c : cases) {
    // Each case damages a fresh copy, so no damage carries over into the next case.
    Fleet fleet = stacked_fleet();
    c.damage(fleet);
    EXPECT_FALSE(is_valid_fleet(fleet)) << c.what;
  }
}

}  // namespace
}  // namespace wz
