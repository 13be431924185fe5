#include "bot_captain.h"
#include "sea.h"

#include <gtest/gtest.h>

#include <set>

namespace wz {
namespace {

// A lone destroyer at (4, 4)-(5, 4), and the battleship far away in the corner.
Sea lone_destroyer_sea() {
  Fleet fleet = {ship_cells({0, 9}, 5, true), ship_cells({9, 0}, 4, false), ship_cells({7, 7}, 3, false),
                 ship_cells({0, 0}, 3, true), ship_cells({4, 4}, 2, true)};
  return Sea(fleet);
}

TEST(Echo, StrongNearWeakAroundSilentBeyond) {
  const Sea sea = lone_destroyer_sea();
  struct Case {
    Cell center;
    std::string_view signal;
  };
  const Case cases[] = {
      {{4, 4}, ECHO_STRONG}, {{6, 5}, ECHO_STRONG}, {{3, 3}, ECHO_STRONG},  // on it, diagonal
      {{4, 6}, ECHO_WEAK},   {{7, 2}, ECHO_WEAK},   {{2, 4}, ECHO_WEAK},    // two steps away
      {{4, 7}, ECHO_WEAK},  // the destroyer is three away, the carrier on row 9 two
      {{1, 5}, ECHO_SILENT}, {{5, 1}, ECHO_SILENT},
  };
  for (const Case& c : cases) EXPECT_EQ(sea.echo(c.center), c.signal) << c.center.x << "," << c.center.y;
}

TEST(Echo, SunkShipsAreSilentAndWoundedOnesStillEcho) {
  Sea sea = lone_destroyer_sea();
  EXPECT_FALSE(sea.fire({4, 4}).sunk_ship);
  EXPECT_EQ(sea.echo({4, 3}), ECHO_STRONG) << "a hit ship still floats";
  const ShotOutcome sinking = sea.fire({5, 4});
  EXPECT_TRUE(sinking.hit);
  EXPECT_EQ(sinking.sunk_ship, 4u);
  EXPECT_FALSE(sinking.fleet_sunk);
  EXPECT_EQ(sea.echo({4, 3}), ECHO_SILENT);
  EXPECT_FALSE(sea.fire({5, 5}).hit);
}

TEST(BotCaptain, SinksEveryFleetWithinTheRules) {
  int total = 0;
  for (std::uint32_t game = 0; game < 200; ++game) {
    Sea sea(random_fleet());
    BotCaptain captain(game);
    std::set<Cell> fired;
    int pings = 0;
    while (!sea.all_sunk()) {
      ASSERT_LT(fired.size(), 100u);
      const BotCaptain::Move move = captain.next_move();
      ASSERT_TRUE(on_sea(move.cell));
      if (move.sonar) {
        ++pings;
        ASSERT_GE(captain.shots(), 3);
        captain.record_echo(move.cell, sea.echo(move.cell));
        continue;
      }
      ASSERT_TRUE(fired.insert(move.cell).second) << "fired twice at one cell";
      const ShotOutcome outcome = sea.fire(move.cell);
      captain.record_shot(move.cell, outcome.hit, outcome.sunk_ship ? sea.fleet()[*outcome.sunk_ship] : Ship{});
    }
    EXPECT_EQ(pings, 1);
    total += static_cast<int>(fired.size());
  }
  // Firing blind would need about 95 shots on average; a sound hunter needs far fewer.
  EXPECT_LT(total / 200, 60);
}

}  // namespace
}  // namespace wz
