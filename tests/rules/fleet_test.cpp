/*
 * Tests the fleet rules: the board and fleet constants, ship_cells laying out a straight run
 * without bounds checks, and can_place_ship. can_place_ship refuses a candidate that leaves the
 * sea, repeats a cell, or comes within one cell of another ship, corners included. random_fleet
 * draws through a UniformIntSource that returns a value in an inclusive range. The scripted and
 * stuck sources here fix the order of its draws (orientation, then x, then y for each try) and its
 * retry limits, and the default unseeded source is checked over 2000 fleets.
 */
#include "rules/fleet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <set>
#include <string>
#include <utility>

namespace wz {
namespace {

TEST(Fleet, Constants) {
  EXPECT_EQ(BOARD_SIZE, 10);
  // Ship lengths in placement order; SHIP_NAMES uses the same indices, and the lengths sum to 17
  // cells.
  EXPECT_EQ(FLEET, (std::array<int, 5>{5, 4, 3, 3, 2}));
  int cells = 0;
  for (int length : FLEET) cells += length;
  EXPECT_EQ(cells, FLEET_CELLS);
  EXPECT_EQ(SHIP_NAMES[0], "FLUGZEUGTRÄGER");
  EXPECT_EQ(SHIP_NAMES[3], "U-BOOT");
  EXPECT_EQ(SHIP_NAMES[4], "ZERSTÖRER");
}

TEST(Fleet, ShipCellsLaysOutWithoutChecking) {
  // No bounds check: the cruiser from (8, 3) reaches x = 10, one past the last column of a 10-wide
  // sea, and a length of 0 gives an empty ship.
  EXPECT_EQ(ship_cells({8, 3}, 3, true), (Ship{{8, 3}, {9, 3}, {10, 3}}));
  EXPECT_EQ(ship_cells({2, 8}, 4, false), (Ship{{2, 8}, {2, 9}, {2, 10}, {2, 11}}));
  EXPECT_TRUE(ship_cells({0, 0}, 0, true).empty());
}

TEST(Fleet, CanPlaceShipEdgeCases) {
  struct Case {
    const char* what;
    Ship candidate;
    std::vector<Ship> others;
    bool allowed;
  };
  // The cases show the rule: every candidate cell must lie on the sea and be distinct, and no cell
  // may have a Chebyshev distance of 1 or less from a cell of any other ship. An empty candidate
  // has nothing to check and is allowed.
  const Ship at_3_3 = {{3, 3}};
  const Ship row_0 = ship_cells({2, 0}, 4, true);
  const Case cases[] = {
      {"touching only at a corner", {{4, 4}}, {at_3_3}, false},
      {"touching along an edge", {{4, 3}}, {at_3_3}, false},
      {"overlapping", ship_cells({1, 3}, 3, true), {at_3_3}, false},
      {"one free row between", ship_cells({2, 2}, 4, true), {row_0}, true},
      {"one free column between", ship_cells({5, 3}, 2, false), {at_3_3}, true},
      {"carrier from (5, 0) ends on the sea", ship_cells({5, 0}, 5, true), {}, true},
      {"carrier from (6, 0) ends at (10, 0)", ship_cells({6, 0}, 5, true), {}, false},
      {"cruiser from (8, 3) ends at (10, 3)", ship_cells({8, 3}, 3, true), {}, false},
      {"a negative cell", {{-1, 4}, {0, 4}}, {}, false},
      {"below the sea", ship_cells({4, 8}, 3, false), {}, false},
      {"a repeated cell", {{4, 4}, {4, 4}}, {}, false},
      {"along the edge next to nothing", ship_cells({0, 9}, 5, true), {}, true},
      {"in the corner beside a distant ship", ship_cells({9, 6}, 4, false), {ship_cells({0, 0}, 2, true)}, true},
      {"an empty candidate", {}, {at_3_3}, true},
      {"touching the second of several ships", {{7, 7}}, {row_0, {{6, 8}}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(can_place_ship(c.candidate, c.others), c.allowed) << c.what;
  }
}

// Consecutive along one row or one column, listed from the top or left end.
bool ship_is_straight_from_its_start(const Ship& ship) {
  // Rebuilding the ship with ship_cells from its first cell catches gaps, bends, diagonals and
  // reversed order alike; ships shorter than two cells count as horizontal.
  const bool horizontal = ship.size() < 2 || ship[1].y == ship[0].y;
  return ship == ship_cells(ship.front(), static_cast<int>(ship.size()), horizontal);
}

TEST(Fleet, RandomFleetsObeyTheRule) {
  // Which start positions the first ship (drawn on an empty sea) reached, to catch a range that is
  // one short at either end.
  std::set<std::pair<bool, int>> carrier_far_ends;
  std::set<Fleet> distinct;
  for (int n = 0; n < 2000; ++n) {
    const Fleet fleet = random_fleet();
    ASSERT_EQ(fleet.size(), FLEET.size());
    std::set<Cell> all;
    for (size_t i = 0; i < fleet.size(); ++i) {
      const Ship& ship = fleet[i];
      ASSERT_EQ(static_cast<int>(ship.size()), FLEET[i]) << "ship " << i;
      ASSERT_TRUE(ship_is_straight_from_its_start(ship)) << "ship " << i;
      for (const Cell& c : ship) {
        ASSERT_TRUE(on_sea(c)) << c.x << "," << c.y;
        all.insert(c);
      }
      for (size_t j = i + 1; j < fleet.size(); ++j) {
        for (const Cell& a : ship) {
          for (const Cell& b : fleet[j]) {
            // A Chebyshev distance above 1 rules out shared cells, edge contact and corner contact
            // in one test.
            ASSERT_GT(std::max(std::abs(a.x - b.x), std::abs(a.y - b.y)), 1) << "ships " << i << " and " << j;
          }
        }
      }
      // Cross-checks every drawn ship with can_place_ship against the other four ships.
      Fleet others = fleet;
      others.erase(others.begin() + static_cast<std::ptrdiff_t>(i));
      ASSERT_TRUE(can_place_ship(ship, others));
    }
    // 17 distinct cells for 17 ship cells, so no two ships share a cell.
    ASSERT_EQ(all.size(), static_cast<size_t>(FLEET_CELLS));
    const bool horizontal = fleet[0][1].y == fleet[0][0].y;
    carrier_far_ends.insert({horizontal, horizontal ? fleet[0][0].x : fleet[0][0].y});
    distinct.insert(fleet);
  }
  for (const auto& end : {std::pair{true, 0}, std::pair{true, 5}, std::pair{false, 0}, std::pair{false, 5}}) {
    EXPECT_TRUE(carrier_far_ends.contains(end)) << (end.first ? "horizontal" : "vertical") << " start " << end.second;
  }
  // Nearly all 2000 fleets must differ, so the default source is not producing the same fleet
  // again and again.
  EXPECT_GT(distinct.size(), 1900u) << "fleets come from an unseeded generator and differ";
}

// A source that hands out scripted values and records the ranges it was asked for.
struct ScriptedSource {
  std::deque<int> values;
  std::vector<std::pair<int, int>> ranges;

  // The lambda captures this, so the ScriptedSource must outlive the returned source. The throws
  // stop random_fleet if it draws more values than scripted or asks for a range that rules out a
  // scripted value.
  UniformIntSource source() {
    return [this](int low, int high) {
      ranges.emplace_back(low, high);
      if (values.empty()) throw std::logic_error("the script ran out of values");
      const int v = values.front();
      values.pop_front();
      if (v < low || v > high) throw std::logic_error("scripted value outside the range asked for");
      return v;
    };
  }
};

TEST(Fleet, RandomFleetDrawsOrientationThenXThenY) {
  ScriptedSource script;
  // Each try uses three values: orientation in 0..1, where 1 is horizontal, then x, then y.
  script.values = {
      1, 0, 0,  // carrier horizontal from (0, 0)
      0, 9, 6,  // battleship vertical from (9, 6)
      1, 1, 1,  // cruiser horizontal from (1, 1): touches the carrier, so the try is blocked
      1, 0, 2,  // cruiser again, from (0, 2)
      0, 5, 2,  // submarine vertical from (5, 2)
      1, 0, 9,  // destroyer horizontal from (0, 9)
  };
  const Fleet fleet = random_fleet(script.source());
  EXPECT_EQ(fleet, (Fleet{ship_cells({0, 0}, 5, true), ship_cells({9, 6}, 4, false), ship_cells({0, 2}, 3, true),
                          ship_cells({5, 2}, 3, false), ship_cells({0, 9}, 2, true)}));
  // A horizontal ship of length L asks for x in 0..10-L and y in 0..9, and a vertical one swaps
  // the two. The blocked cruiser try still costs three draws, and the retry asks for the same
  // ranges.
  const std::vector<std::pair<int, int>> expected_ranges = {
      {0, 1}, {0, 5}, {0, 9},  // horizontal length 5: x 0..5, y 0..9
      {0, 1}, {0, 9}, {0, 6},  // vertical length 4: x 0..9, y 0..6
      {0, 1}, {0, 7}, {0, 9},  {0, 1}, {0, 7}, {0, 9},
      {0, 1}, {0, 9}, {0, 7},  {0, 1}, {0, 8}, {0, 9},
  };
  EXPECT_EQ(script.ranges, expected_ranges);
  EXPECT_TRUE(script.values.empty());
}

TEST(Fleet, RandomFleetGivesUpAfter500PassesOf300Tries) {
  // Always vertical from (0, 0): the carrier fits, every battleship try lands on it.
  int carrier_tries = 0;
  int battleship_tries = 0;
  int draws = 0;
  // Always answering low gives orientation 0 (vertical), x 0 and y 0: the carrier fits at column
  // 0, and every battleship try starts on the carrier's first cell.
  const UniformIntSource stuck = [&](int low, int high) {
    ++draws;
    // Vertical ships ask for y in 0..10-L, so the carrier (length 5) asks up to 5 and the
    // battleship (length 4) up to 6.
    if (draws % 3 == 0) {  // the y draw says which ship is being tried: y ranges 0..5 and 0..6
      if (high == 5) ++carrier_tries;
      if (high == 6) ++battleship_tries;
    }
    return low;
  };
  try {
    random_fleet(stuck);
    FAIL() << "a blocked sea must not yield a fleet";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Flotte konnte nicht platziert werden.");
  }
  // Each of the 500 passes restarts from an empty sea: the carrier succeeds on its first try, then
  // the battleship fails 300 times, giving 3 × (500 + 150000) = 451500 draws in all.
  EXPECT_EQ(carrier_tries, 500);
  EXPECT_EQ(battleship_tries, 500 * 300);
  EXPECT_EQ(draws, 3 * (500 + 500 * 300));
}

}  // namespace
}  // namespace wz
