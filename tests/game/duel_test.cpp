// Whole matches through the real game server: two captains against each other, and one against
// the computer opponent. Both sides' fields, screens and the messages on the wire are checked.

#include "game/duel_support.h"
#include "network/network_client.h"
#include "network/protocol.h"

#include <algorithm>
#include <set>

namespace wz::testing {
namespace {

bool covers(const Fleet& fleet, Cell cell) {
  return std::any_of(fleet.begin(), fleet.end(),
                     [&](const Ship& s) { return std::find(s.begin(), s.end(), cell) != s.end(); });
}

std::string attack_frame(Cell c) { return write_message(make_message("attack", {{"target", cell_message(c)}})); }

// The centre pixel of a shot mark: where both strokes of the cross cover it fully.
Point mark_centre(Point origin, Cell c) { return {origin.x + CELL * c.x + 20, origin.y + CELL * c.y + 20}; }

const Rect BANNER{430, 84, 320, 32};

TEST(Duel, TwoCaptainsPlayAWholeMatchByRoomCode) {
  DuelTable table;
  ASSERT_TRUE(table.ready());
  AppHarness& a = table.a();
  AppHarness& b = table.b();
  WireTap& tap = table.tap();

  // ---- meeting: A opens a room, B types the code and a name with ß ----
  open_online_lobby(a);
  open_online_lobby(b);
  type_into(b, "focus_name", b->name_input, "Roß");
  click_action(a, "create");
  ASSERT_TRUE(table.play_until([&] { return a->state == "lobby"; }));
  EXPECT_EQ(a->player, 1);
  EXPECT_EQ(a->status, "Warte auf den zweiten Kapitän …");
  EXPECT_EQ(tap.sent_by_client(0), std::vector<std::string>{R"({"action": "create", "name": "Kapit\u00e4n"})"});
  const std::string code = a->room_code;
  ASSERT_EQ(code.size(), 5u);

  type_into(b, "focus_code", b->code_input, code);
  click_action(b, "join");
  ASSERT_TRUE(table.play_until([&] { return a->state == "placement" && b->state == "placement"; }));
  EXPECT_EQ(tap.sent_by_client(1),
            std::vector<std::string>{R"({"action": "join", "name": "Ro\u00df", "code": ")" + code + R"("})"});
  EXPECT_EQ(b->player, 2);
  EXPECT_EQ(b->room_code, code);
  for (AppHarness* side : {&a, &b}) {
    EXPECT_EQ((*side)->status, "Platziere deine fünf Schiffe selbst.");
    EXPECT_EQ((*side)->players, (std::map<int, std::string>{{1, "Kapitän"}, {2, "Roß"}}));
    EXPECT_EQ((*side)->selected_ship, 0);
  }

  // ---- A places by hand: clicks on the board, R turns the cruiser upright ----
  const Point board = PLACEMENT_BOARD_ORIGIN;
  click_cell(a, board, {0, 0});
  click_cell(a, board, {0, 2});
  a.key(SDLK_r, "r");
  EXPECT_EQ(a->status, "Ausrichtung: senkrecht — wähle einen neuen Startpunkt.");
  click_cell(a, board, {9, 0});
  click_cell(a, board, {0, 4});
  EXPECT_EQ(a->status, "Zerstörer ist als Nächstes dran.");
  click_cell(a, board, {0, 6});
  EXPECT_EQ(a->status, "Flotte vollständig — prüfe sie und bestätige.");
  const Fleet a_fleet = {ship_cells({0, 0}, 5, true), ship_cells({0, 2}, 4, true), ship_cells({9, 0}, 3, false),
                         ship_cells({0, 4}, 3, true), ship_cells({0, 6}, 2, true)};
  ASSERT_EQ(a->fleet, a_fleet);
  a.frame();
  EXPECT_EQ(a.pixel(434, 225), SHIP) << "the carrier's hull between two port holes";
  click_action(a, "ready");
  EXPECT_EQ(a->status, "Flotte bestätigt — warte auf den Gegner …");

  // ---- B hears that A is ready, then takes a random fleet ----
  ASSERT_TRUE(table.play_until([&] { return b->status == "Der Gegner ist bereit. Deine Flotte fehlt noch."; }));
  click_action(b, "shuffle");
  ASSERT_EQ(b->fleet.size(), 5u);
  const Fleet b_fleet = b->fleet;
  click_action(b, "ready");
  ASSERT_TRUE(table.play_until([&] { return a->state == "battle" && b->state == "battle"; }));
  ASSERT_TRUE(tap.wait_until([&] { return tap.sent_by_client(1).size() == 2; }));
  EXPECT_EQ(tap.sent_by_client(0).back(), place_frame(a_fleet));
  EXPECT_EQ(tap.sent_by_client(1).back(), place_frame(b_fleet));
  EXPECT_EQ(a->turn, b->turn);

  // ---- the battle: A hits B's ships one by one and pings once; B only misses ----
  std::vector<Cell> a_targets;
  for (const Ship& s : b_fleet) a_targets.insert(a_targets.end(), s.begin(), s.end());
  std::vector<Cell> b_targets;
  for (int y = 0; y < BOARD_SIZE; ++y) {
    for (int x = 0; x < BOARD_SIZE; ++x) {
      if (!covers(a_fleet, {x, y})) b_targets.push_back({x, y});
    }
  }
  size_t a_next = 0;
  size_t b_next = 0;
  std::vector<std::string> a_expected_frames = tap.sent_by_client(0);
  bool pinged = false;
  while (!a->winner) {
    ASSERT_TRUE(a->turn.has_value());
    if (*a->turn == a->player) {
      if (a->shots_fired == 3 && !pinged) {
        pinged = true;
        click_action(a, "sonar");
        EXPECT_TRUE(a->sonar_mode);
        EXPECT_EQ(a->status, "Wähle ein Feld für den Hydrophon-Ping.");
        click_cell(a, ENEMY_BOARD_ORIGIN, {5, 5});
        EXPECT_EQ(a->status, "Hydrophon lauscht …");
        a_expected_frames.push_back(R"({"action": "sonar", "center": [5, 5]})");
        ASSERT_TRUE(table.play_until([&] { return a->sonar_used && b->status.starts_with("Der Gegner hat sein"); }));
        EXPECT_FALSE(a->sonar_mode);
        ASSERT_TRUE(a->scan_info.has_value());
        EXPECT_EQ(a->scan_info->first, (Cell{5, 5}));
        EXPECT_EQ(b->status, "Der Gegner hat sein Hydrophon eingesetzt. Du bist am Zug.");
        EXPECT_EQ(a->turn, b->player);
        continue;
      }
      const Cell target = a_targets.at(a_next++);
      click_cell(a, ENEMY_BOARD_ORIGIN, target);
      EXPECT_EQ(a->status, "Torpedo unterwegs …");
      a_expected_frames.push_back(attack_frame(target));
      ASSERT_TRUE(table.play_until([&] { return a->enemy_marks.contains(target) && b->own_marks.contains(target); }));
      EXPECT_EQ(a->shots_fired, static_cast<int>(a_next));
      if (!a->winner) {
        EXPECT_TRUE(a->status == "TREFFER — du darfst noch einmal!") << a->status;
        EXPECT_EQ(b->status, "Treffer gegen dich — der Gegner bleibt am Zug.");
      }
    } else {
      const Cell target = b_targets.at(b_next++);
      click_cell(b, ENEMY_BOARD_ORIGIN, target);
      ASSERT_TRUE(table.play_until([&] { return b->enemy_marks.contains(target) && a->own_marks.contains(target); }));
      EXPECT_EQ(b->enemy_marks.at(target), "miss");
      EXPECT_EQ(b->status, "Daneben. Der Gegner ist am Zug.");
      EXPECT_EQ(a->status, "Der Gegner verfehlt. Du bist am Zug!");
    }
  }

  // ---- the outcome, on both sides ----
  EXPECT_EQ(a->winner, a->player);
  EXPECT_EQ(b->winner, a->player);
  EXPECT_FALSE(a->turn.has_value());
  EXPECT_EQ(a->status, "Sieg! Die gegnerische Flotte ist versenkt.");
  EXPECT_EQ(b->status, "Deine Flotte wurde versenkt.");
  EXPECT_EQ(a_next, 17u);
  EXPECT_EQ(a->shots_fired, 17);
  EXPECT_TRUE(a->sonar_used);
  for (const Cell& c : a_targets) {
    EXPECT_EQ(a->enemy_marks.at(c), "sunk");
    EXPECT_EQ(b->own_marks.at(c), "sunk");
  }
  EXPECT_EQ(tap.sent_by_client(0), a_expected_frames);

  // Past every animation of the battle screen (a shot's 1.05 s, the hydrophone's 3.2 s): how many
  // frames the waiting took varies, and the mark must show by itself.
  a.now += 3300;
  b.now += 3300;
  a.frame();
  b.frame();
  const Cell last = a_targets.back();
  EXPECT_EQ(a.pixel(mark_centre(ENEMY_BOARD_ORIGIN, last).x, mark_centre(ENEMY_BOARD_ORIGIN, last).y), YELLOW);
  EXPECT_EQ(b.pixel(mark_centre(OWN_BOARD_ORIGIN, last).x, mark_centre(OWN_BOARD_ORIGIN, last).y), YELLOW);
  EXPECT_GT(count_colour(a, BANNER, CYAN), 30) << "GEWONNEN";
  EXPECT_EQ(count_colour(a, BANNER, CORAL), 0);
  EXPECT_GT(count_colour(b, BANNER, CORAL), 30) << "VERLOREN";
  // The hydrophone is spent and the match decided: no target but leaving.
  EXPECT_EQ(a.target_actions(), std::vector<std::string>{"leave"});

  // ---- the winner leaves; the other captain is back in the online lobby with the server's word ----
  const int winner = a->player;
  click_action(a, "leave");
  EXPECT_EQ(a->state, "online");
  EXPECT_EQ(a->network, nullptr);
  ASSERT_TRUE(tap.wait_until([&] { return tap.sent_by_client(0).back() == R"({"action": "leave"})"; }));
  ASSERT_TRUE(table.play_until([&] { return b->state == "online"; }));
  ASSERT_TRUE(tap.wait_until([&] { return !tap.sent_by_server(1).empty(); }));
  const Message left = Message::parse(tap.sent_by_server(1).back());
  EXPECT_EQ(left.value("event", ""), "opponent_left");
  EXPECT_EQ(b->status, left.value("message", ""));
  EXPECT_NE(b->network, nullptr) << "the client stays until the next room";
  EXPECT_EQ(b->winner, winner) << "match fields stay as they were";
  EXPECT_EQ(a->player, 0) << "leaving clears the own match";
}

TEST(Duel, OneCaptainBeatsOrLosesToTheComputerOpponent) {
  DuelTable table({"--bots", "0", "--bot-delay", "0"});
  ASSERT_TRUE(table.ready());
  AppHarness& a = table.a();
  open_online_lobby(a);
  click_action(a, "create");
  ASSERT_TRUE(play_until({&a}, [&] { return a->state == "placement"; }));
  EXPECT_EQ(a->players.at(1), "Kapitän");
  EXPECT_EQ(a->players.count(2), 1u);
  click_action(a, "shuffle");
  click_action(a, "ready");
  ASSERT_TRUE(play_until({&a}, [&] { return a->state == "battle"; }));

  // Row by row over the enemy sea, skipping what is already marked (the cells around a sunk ship
  // stay open: the captain is not clever, only persistent).
  int y = 0;
  int x = 0;
  int attacks = 0;
  while (!a->winner) {
    ASSERT_TRUE(play_until({&a}, [&] { return a->winner.has_value() || a->turn == a->player; }, 30s));
    if (a->winner) break;
    while (a->enemy_marks.contains({x, y})) {
      if (++x == BOARD_SIZE) {
        x = 0;
        ++y;
      }
    }
    ASSERT_LT(y, BOARD_SIZE);
    const Cell target{x, y};
    click_cell(a, ENEMY_BOARD_ORIGIN, target);
    ++attacks;
    ASSERT_TRUE(play_until({&a}, [&] { return a->enemy_marks.contains(target); }));
  }
  EXPECT_EQ(a->shots_fired, attacks);
  const bool won = *a->winner == a->player;
  EXPECT_EQ(a->status, won ? "Sieg! Die gegnerische Flotte ist versenkt." : "Deine Flotte wurde versenkt.");
  int sunk_on_own = 0;
  for (const auto& [cell, mark] : a->own_marks) {
    sunk_on_own += mark == "sunk" ? 1 : 0;
    EXPECT_TRUE(covers(a->fleet, cell) == (mark != "miss")) << "the computer's shots match the own fleet";
  }
  int sunk_on_enemy = 0;
  for (const auto& [cell, mark] : a->enemy_marks) sunk_on_enemy += mark == "sunk" ? 1 : 0;
  EXPECT_EQ(won ? sunk_on_enemy : sunk_on_own, FLEET_CELLS);
  a.frame();
  EXPECT_GT(count_colour(a, BANNER, won ? CYAN : CORAL), 30);
  // Every attack went out once, in order, and the server answered each of them.
  const std::vector<std::string> sent = table.tap().sent_by_client(0);
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const std::string& f) { return f.find("\"attack\"") != std::string::npos; }),
            attacks);
  click_action(a, "leave");
  EXPECT_EQ(a->state, "online");
}

}  // namespace
}  // namespace wz::testing
