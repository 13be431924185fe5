/*
 * Checks how a GameApp reacts to server events and to the player's fire and scan clicks. Most
 * tests put the app into one fixed mid-battle state with mid_battle, apply a parsed message
 * through apply_event, and compare every field an event may touch, rendered as text by describe,
 * against the earlier state plus the change each case names. For malformed messages that text must
 * not change at all. The last tests connect through a LoopbackServer and drive process_network
 * with step_until, checking the events applied and the frames the client sends, in order.
 */
#include "app_support/app_harness.h"
#include "network/network_client.h"
#include "support/loopback_server.h"
#include "ui/screens/board_geometry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

namespace wz {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;
using testing::AppHarness;

// The harness clock for every case. It differs from the 4000 and 1234 that mid_battle stores, so
// an effect or scan stamped by the event under test shows up as a change.
constexpr std::uint32_t NOW = 5000;

// Every field that match events may touch, so that one comparison shows any change, wanted or not.
struct Fields {
  // Fields::of fills these by aggregate initialisation in declaration order. A new field must be
  // added in the same position there and also to describe, or it is silently left out of every
  // comparison.
  std::string state, status, room_code;
  int player = 0;
  std::map<int, std::string> players;
  Fleet fleet;
  std::array<std::optional<Ship>, 5> placement_ships;
  std::optional<int> selected_ship;
  bool placement_horizontal = true, ready = false;
  std::optional<int> turn;
  int shots_fired = 0;
  Marks own_marks, enemy_marks;
  bool sonar_mode = false, sonar_used = false;
  std::optional<std::pair<Cell, std::string>> scan_info;
  std::uint32_t scan_started = 0;
  std::optional<int> winner;
  std::vector<Effect> effects;

  // Copies the app's fields by value, so a snapshot taken before an event keeps the old values
  // after apply_event changes the app.
  static Fields of(const GameApp& a) {
    return {a.state,       a.status,      a.room_code,  a.player,     a.players,   a.fleet,
            a.placement_ships, a.selected_ship, a.placement_horizontal, a.ready, a.turn, a.shots_fired,
            a.own_marks,   a.enemy_marks, a.sonar_mode, a.sonar_used, a.scan_info, a.scan_started,
            a.winner,      a.effects};
  }
};

// Cells of a ship in order, with no separators other than the brackets. A ship at (0,0) and (1,0)
// gives "(0,0)(1,0)". describe also passes single cells wrapped as {c}.
std::string cells(const Ship& ship) {
  std::string out;
  for (const Cell& c : ship) out += "(" + std::to_string(c.x) + "," + std::to_string(c.y) + ")";
  return out;
}

// An empty optional prints as "none", so a cleared turn or winner differs visibly from player 0.
std::string number(const std::optional<int>& n) { return n ? std::to_string(*n) : "none"; }

// Puts each field on its own labelled line. A failing EXPECT_EQ then prints two readable texts
// whose differing line names the field. Maps print in key order, so equal maps always give equal
// text.
std::string describe(const Fields& f) {
  std::ostringstream out;
  out << "state " << f.state << "\nstatus " << f.status << "\nroom_code " << f.room_code << "\nplayer " << f.player
      << "\nplayers";
  for (const auto& [n, name] : f.players) out << " " << n << "=" << name;
  out << "\nfleet";
  for (const Ship& s : f.fleet) out << " " << cells(s);
  out << "\nslots";
  // An empty placement slot prints as "-", which keeps the five slots aligned when only some are
  // filled.
  for (const auto& s : f.placement_ships) out << " " << (s ? cells(*s) : "-");
  out << "\nselected " << number(f.selected_ship) << "\nhorizontal " << f.placement_horizontal << "\nready " << f.ready
      << "\nturn " << number(f.turn) << "\nshots " << f.shots_fired << "\nown_marks";
  for (const auto& [c, mark] : f.own_marks) out << " " << cells({c}) << mark;
  out << "\nenemy_marks";
  for (const auto& [c, mark] : f.enemy_marks) out << " " << cells({c}) << mark;
  out << "\nsonar_mode " << f.sonar_mode << "\nsonar_used " << f.sonar_used << "\nscan_info "
      << (f.scan_info ? cells({f.scan_info->first}) + f.scan_info->second : "none") << "\nscan_started "
      << f.scan_started << "\nwinner " << number(f.winner) << "\neffects";
  for (const Effect& e : f.effects) {
    // Each effect prints as position, kind and start time. The mid_battle effect reads "
    // (755,391)hit@4000".
    out << " (" << e.position.x << "," << e.position.y << ")" << e.kind << "@" << e.started;
  }
  return out.str();
}

// Player 1 in the middle of a battle, three shots in, with every field away from its start value.
void mid_battle(GameApp& a) {
  // Every value here differs from its default and from what the events under test set. That way
  // both a change and a reset show up: "vorher" as status, a room code, horizontal off, sonar
  // flags off, scan_started 1234, one older effect.
  a.state = "battle";
  a.status = "vorher";
  a.room_code = "QX7P2";
  a.player = 1;
  a.players = {{1, "Kapitän"}, {2, "Nemo"}};
  a.placement_ships = {ship_cells({0, 0}, 5, true), ship_cells({0, 2}, 4, true), ship_cells({0, 4}, 3, true),
                       ship_cells({9, 0}, 3, false), ship_cells({0, 8}, 2, true)};
  // The fleet is not assigned directly. It is left to sync_placed_fleet once all five slots are
  // filled.
  a.sync_placed_fleet();
  a.selected_ship.reset();
  a.placement_horizontal = false;
  a.ready = true;
  // Player 1 to move, so attacks and scans in the later tests are allowed unless a case changes
  // this.
  a.turn = 1;
  a.shots_fired = 3;
  a.own_marks = {{{2, 2}, "miss"}};
  // Two hits on the enemy board. The cell (4,4) is the "marked cell" of the fire tests, and a
  // sinking row later turns these two cells to "sunk".
  a.enemy_marks = {{{4, 4}, "hit"}, {{5, 4}, "hit"}};
  a.sonar_mode = false;
  a.sonar_used = false;
  a.scan_info.reset();
  a.scan_started = 1234;
  a.winner.reset();
  // The pixel position is the enemy-board position of cell (2,4), using the 42-pixel spacing that
  // the AttackResults rows show.
  a.effects = {Effect{{755, 391}, "hit", 4000}};
}

struct EventCase {
  std::string json;
  // Applied after mid_battle and before the snapshot, so it sets up the preconditions the event
  // needs, for example the placement screen for ready_status.
  std::function<void(GameApp&)> before;  // on top of `mid_battle`; may be empty
  // Edits the snapshot, not the app. A case therefore names only the fields the event should
  // change, and everything else must stay equal.
  std::function<void(Fields&)> expect;   // the change from the fields before; empty means none
};

void run_event_cases(const std::vector<EventCase>& cases) {
  // One harness serves all cases. mid_battle rewrites every compared field first, so nothing from
  // one case carries into the next.
  AppHarness h;
  h.now = NOW;
  for (const EventCase& c : cases) {
    mid_battle(h.app());
    if (c.before) c.before(h.app());
    // The snapshot comes after `before` and before the event, so the expected result is exactly
    // the earlier state plus the edits in `expect`.
    Fields expected = Fields::of(h.app());
    if (c.expect) c.expect(expected);
    h->apply_event(Message::parse(c.json));
    // The JSON is streamed as the failure message, so a failing row can be found in the table.
    EXPECT_EQ(describe(Fields::of(h.app())), describe(expected)) << c.json;
  }
}

// Builds a `before` step that only changes the screen. This is used to show that transport_closed
// acts only outside the menu and the online lobby.
const auto IN_STATE = [](const char* state) { return [state](GameApp& a) { a.state = state; }; };
// Builds an `expect` step for events whose only effect is a new status text. The captured pointers
// refer to string literals and stay valid.
const auto STATUS = [](const char* text) { return [text](Fields& f) { f.status = text; }; };

TEST(MatchEvents, EventTable) {
  // Leaves the room, so a room event's new state, code and player all differ from the snapshot.
  const auto out_of_room = [](GameApp& a) {
    a.state = "menu";
    a.room_code.clear();
    a.player = 0;
  };
  // The rows show that the status follows the player number, not the event name. Player 1 waits
  // for a second captain, and any other number gets "Raum gefunden.", even from room_created.
  const auto room = [](const char* code, int player, const char* status) {
    return [=](Fields& f) {
      f.state = "lobby", f.room_code = code, f.player = player, f.status = status;
    };
  };
  // ready_status only counts while the own fleet is not yet confirmed. This resets ready and the
  // turn to the placement values, so the status change can appear.
  const auto placing = [](GameApp& a) {
    a.state = "placement";
    a.ready = false;
    a.turn.reset();
  };
  // The rows below show that any number except the own player's, including the string "1", is
  // taken as the opponent. Any JSON-truthy "ready" counts: a non-empty string or array does, while
  // 0, "", null, [] and {} do not.
  const auto opponent_ready = STATUS("Der Gegner ist bereit. Deine Flotte fehlt noch.");
  const auto started = [](int turn, const char* status) {
    return [=](Fields& f) { f.turn = turn, f.state = "battle", f.status = status; };
  };
  // Arms the hydrophone, so a sonar_result visibly turns sonar_mode off again.
  const auto armed = [](GameApp& a) { a.sonar_mode = true; };
  const auto pinged = [](const char* signal, const char* status) {
    return [=](Fields& f) {
      // Every ping row uses centre (4,5). The signal is stored as text even when it is sent as a
      // number, as the 7 row shows.
      f.scan_info = std::make_pair(Cell{4, 5}, std::string(signal));
      // The scan start takes the harness clock NOW. Sonar use is recorded, the armed mode ends,
      // and the turn passes to player 2.
      f.scan_started = NOW, f.sonar_used = true, f.sonar_mode = false, f.turn = 2, f.status = status;
    };
  };
  // Only the screen and the status change. The match fields such as marks, fleet and winner are
  // kept, as the room-end rows expect.
  const auto closed = [](const char* status) { return [=](Fields& f) { f.state = "online", f.status = status; }; };

  run_event_cases({
      // Transport events.
      {R"({"event": "transport_connected"})", {}, STATUS("Verbindung steht …")},
      {R"({"event": "transport_retry", "url": "ws://heim/ws"})", {},
       STATUS("Internetserver nicht erreichbar — versuche Heimnetz …")},
      {R"({"event": "transport_error", "message": "Connection refused"})", {},
       STATUS("Server nicht erreichbar. Prüfe deine Internetverbindung.")},
      {R"({"event": "transport_closed"})", {}, closed("Verbindung zum Server getrennt.")},
      {R"({"event": "transport_closed"})", IN_STATE("lobby"), closed("Verbindung zum Server getrennt.")},
      {R"({"event": "transport_closed"})", IN_STATE("menu"), {}},
      {R"({"event": "transport_closed"})", IN_STATE("online"), {}},
      // Errors: the server's text as it is, other values as JSON text, the default when missing.
      {R"({"event": "error", "message": "Raum nicht gefunden."})", {}, STATUS("Raum nicht gefunden.")},
      {R"({"event": "error"})", {}, STATUS("Unbekannter Fehler.")},
      {R"({"event": "error", "message": null})", {}, STATUS("Unbekannter Fehler.")},
      {R"({"event": "error", "message": 42})", {}, STATUS("42")},
      {R"({"event": "error", "message": {"a": [1, "ü"]}})", {}, STATUS(R"({"a":[1,"ü"]})")},
      // Room events, whatever screen is shown.
      {R"({"event": "room_created", "code": "AB3CD", "player": 1})", out_of_room,
       room("AB3CD", 1, "Warte auf den zweiten Kapitän …")},
      {R"({"event": "room_joined", "code": "AB3CD", "player": 2})", out_of_room, room("AB3CD", 2, "Raum gefunden.")},
      {R"({"event": "room_joined", "code": "AB3CD", "player": 1})", out_of_room,
       room("AB3CD", 1, "Warte auf den zweiten Kapitän …")},
      {R"({"event": "room_created", "code": "AB3CD", "player": 3})", out_of_room, room("AB3CD", 3, "Raum gefunden.")},
      {R"({"event": "room_created", "code": 12345, "player": "1"})", out_of_room,
       room("12345", 1, "Warte auf den zweiten Kapitän …")},
      // Readiness: only an opponent's truthy "ready" counts, and only while the own fleet is out.
      {R"({"event": "ready_status", "players": [{"number": 1, "ready": false}, {"number": 2, "ready": true}]})",
       placing, opponent_ready},
      {R"({"event": "ready_status", "players": [{"number": 1, "ready": true}, {"number": 2, "ready": false}]})",
       placing, {}},
      {R"({"event": "ready_status", "players": [{"number": 2, "ready": true}]})", {}, {}},  // own fleet is in
      {R"({"event": "ready_status", "players": [{"number": 2, "ready": "ja"}]})", placing, opponent_ready},
      {R"({"event": "ready_status", "players": [{"number": 2, "ready": [0]}]})", placing, opponent_ready},
      {R"({"event": "ready_status", "players": [{"number": 2, "ready": 0}, {"number": 2, "ready": ""},
         {"number": 2, "ready": null}, {"number": 2, "ready": []}, {"number": 2, "ready": {}}]})",
       placing, {}},
      // "number" is compared as sent: the string "1" is not player 1.
      {R"({"event": "ready_status", "players": [{"number": "1", "ready": true}]})", placing, opponent_ready},
      // The battle begins.
      {R"({"event": "game_started", "turn": 1})", placing, started(1, "Du beginnst!")},
      {R"({"event": "game_started", "turn": 2})", placing, started(2, "Der Gegner beginnt.")},
      {R"({"event": "game_started", "turn": "1"})", placing, started(1, "Du beginnst!")},
      // The own ping's answer; any other signal is stored and reported without an echo level.
      {R"({"event": "sonar_result", "center": [4, 5], "signal": "stark", "turn": 2})", armed,
       pinged("stark", "Starkes Echo — ein Schiff ist sehr nah.")},
      {R"({"event": "sonar_result", "center": [4, 5], "signal": "schwach", "turn": 2})", armed,
       pinged("schwach", "Schwaches Echo — ein Schiff ist in der Umgebung.")},
      {R"({"event": "sonar_result", "center": [4, 5], "signal": "stille", "turn": "2"})", armed,
       pinged("stille", "Stille — kein Schiff in der Nähe.")},
      {R"({"event": "sonar_result", "center": [4, 5], "signal": "Stark", "turn": 2})", armed,
       pinged("Stark", "Hydrophon-Ping abgeschlossen.")},
      {R"({"event": "sonar_result", "center": [4, 5], "signal": 7, "turn": 2})", armed,
       pinged("7", "Hydrophon-Ping abgeschlossen.")},
      {R"({"event": "sonar_used", "turn": 1})", [](GameApp& a) { a.turn = 2; },
       [](Fields& f) { f.turn = 1, f.status = "Der Gegner hat sein Hydrophon eingesetzt. Du bist am Zug."; }},
      // The room ends; the match fields stay.
      {R"({"event": "room_closed", "message": "Server startet neu."})", {}, closed("Server startet neu.")},
      {R"({"event": "opponent_left"})", {}, closed("Der Raum wurde geschlossen.")},
      {R"({"event": "opponent_left", "message": null})", IN_STATE("placement"), closed("Der Raum wurde geschlossen.")},
      // Not for us.
      {R"({})", {}, {}},
      {R"({"message": "kein Ereignis"})", {}, {}},
      {R"({"event": 5, "message": "x"})", {}, {}},
      {R"({"event": null})", {}, {}},
      {R"({"event": "unbekannt", "turn": 2})", {}, {}},
      {R"({"event": "ERROR", "message": "x"})", {}, {}},
      {R"([{"event": "error"}])", {}, {}},
  });
}

TEST(MatchEvents, AttackResults) {
  // `own` is true for player 1's shots. They count toward shots_fired and mark the enemy board.
  // The opponent's shots mark the own board and are not counted.
  const auto shot = [](bool own, Cell target, Point at, const char* result, const char* status) {
    return [=](Fields& f) {
      if (own) ++f.shots_fired;
      (own ? f.enemy_marks : f.own_marks)[target] = result;
      // The effect kind is the result exactly as sent, so a "wasser" result leaves a "wasser"
      // effect.
      f.effects.push_back(Effect{at, result, NOW});
      f.status = status;
    };
  };
  // Chains two edits, so a shot and an extra change such as a new turn or sunk cells form one
  // expectation.
  const auto then = [](std::function<void(Fields&)> first, std::function<void(Fields&)> second) {
    return [=](Fields& f) { first(f), second(f); };
  };
  // Takes an optional, so a row can also expect the turn to be cleared.
  const auto turn = [](std::optional<int> t) { return [=](Fields& f) { f.turn = t; }; };

  // Pixel positions in these rows step by 42 per cell. Enemy-board centres start at (671,223); for
  // example cell (3,7) gives 671+3*42=797 and 223+7*42=517. Own-board centres start at (101,223).
  // Rows with "turn": 1 need no turn edit because mid_battle already set turn 1.
  run_event_cases({
      // Effect positions: the enemy sea for own shots, the own board for the opponent's.
      {R"({"event": "attack_result", "attacker": 1, "target": [0, 0], "result": "hit", "turn": 1})", {},
       shot(true, {0, 0}, {671, 223}, "hit", "TREFFER — du darfst noch einmal!")},
      {R"({"event": "attack_result", "attacker": 2, "target": [9, 9], "result": "hit", "turn": 2})", {},
       then(shot(false, {9, 9}, {479, 601}, "hit", "Treffer gegen dich — der Gegner bleibt am Zug."), turn(2))},
      {R"({"event": "attack_result", "attacker": 1, "target": [3, 7], "result": "miss", "turn": 2})", {},
       then(shot(true, {3, 7}, {797, 517}, "miss", "Daneben. Der Gegner ist am Zug."), turn(2))},
      {R"({"event": "attack_result", "attacker": 2, "target": [2, 3], "result": "miss", "turn": 1})", {},
       shot(false, {2, 3}, {185, 349}, "miss", "Der Gegner verfehlt. Du bist am Zug!")},
      // "attacker" is an integer, so its digit string counts.
      {R"({"event": "attack_result", "attacker": "1", "target": [0, 1], "result": "hit", "turn": 1})", {},
       shot(true, {0, 1}, {671, 265}, "hit", "TREFFER — du darfst noch einmal!")},
      // Any other result is a miss to the player but is kept as sent.
      {R"({"event": "attack_result", "attacker": 1, "target": [3, 7], "result": "wasser", "turn": 2})", {},
       then(shot(true, {3, 7}, {797, 517}, "wasser", "Daneben. Der Gegner ist am Zug."), turn(2))},
      // Only the required members: no sunk cells, and turn and winner become no value.
      {R"({"event": "attack_result", "attacker": 1, "target": [3, 7], "result": "miss"})", {},
       then(shot(true, {3, 7}, {797, 517}, "miss", "Daneben. Der Gegner ist am Zug."), turn(std::nullopt))},
      // "turn" and "winner" are taken as sent: a digit string, null or anything but an integer is none.
      {R"({"event": "attack_result", "attacker": 1, "target": [3, 7], "result": "miss", "turn": "2",
           "winner": null, "sunk_cells": null})",
       [](GameApp& a) { a.winner = 2; },
       then(shot(true, {3, 7}, {797, 517}, "miss", "Daneben. Der Gegner ist am Zug."),
            [](Fields& f) { f.turn.reset(), f.winner.reset(); })},
      // A marked cell takes the new mark.
      {R"({"event": "attack_result", "attacker": 1, "target": [4, 4], "result": "miss", "turn": 2})", {},
       then(shot(true, {4, 4}, {839, 391}, "miss", "Daneben. Der Gegner ist am Zug."), turn(2))},
      // A sinking shot: every cell of the ship ends "sunk", the target too; the effect keeps the result.
      {R"({"event": "attack_result", "attacker": 1, "target": [6, 4], "result": "hit",
           "sunk_cells": [[4, 4], [5, 4], [6, 4]], "turn": 1})",
       {},
       then(shot(true, {6, 4}, {923, 391}, "hit", "TREFFER — du darfst noch einmal!"),
            [](Fields& f) { f.enemy_marks[{4, 4}] = f.enemy_marks[{5, 4}] = f.enemy_marks[{6, 4}] = "sunk"; })},
      {R"({"event": "attack_result", "attacker": 2, "target": [0, 9], "result": "hit", "sunk_cells": [[0, 8], [0, 9]],
           "turn": 2})",
       {},
       then(shot(false, {0, 9}, {101, 601}, "hit", "Treffer gegen dich — der Gegner bleibt am Zug."),
            [](Fields& f) { f.own_marks[{0, 8}] = f.own_marks[{0, 9}] = "sunk", f.turn = 2; })},
      // A deciding shot names the winner, whatever the shot's result.
      {R"({"event": "attack_result", "attacker": 1, "target": [6, 4], "result": "miss", "winner": 1})", {},
       then(shot(true, {6, 4}, {923, 391}, "miss", "Sieg! Die gegnerische Flotte ist versenkt."),
            [](Fields& f) { f.turn.reset(), f.winner = 1; })},
      {R"({"event": "attack_result", "attacker": 2, "target": [0, 0], "result": "hit", "turn": null, "winner": 2})",
       {},
       then(shot(false, {0, 0}, {101, 223}, "hit", "Deine Flotte wurde versenkt."),
            [](Fields& f) { f.turn.reset(), f.winner = 2; })},
  });
}

// Unlike other events, game_setup in battle resets the match. The expected value starts from a
// default Fields, so every field not set below must be back at its start value: fleet, slots,
// marks, shots, effects, turn, winner and both sonar flags.
TEST(MatchEvents, GameSetupDuringBattleStartsANewPlacement) {
  AppHarness h;
  h.now = NOW;
  mid_battle(h.app());
  // These values differ from the mid_battle ones, so the test shows that the reset clears them
  // too.
  h->selected_ship = 3;
  h->sonar_mode = true;
  h->sonar_used = true;
  h->scan_info = std::make_pair(Cell{1, 1}, std::string("stille"));
  h->winner = 2;
  h->turn = 2;
  // Player 2 is sent with a string number and a numeric name. The expectation shows the number is
  // read as 2 and the name is turned into the text "7".
  h->apply_event(Message::parse(
      R"({"event": "game_setup", "players": [{"number": 1, "name": "Kapitän"}, {"number": "2", "name": 7}]})"));

  Fields expected;
  expected.state = "placement";
  expected.status = "Platziere deine fünf Schiffe selbst.";
  // The room code and the own player number survive the new placement.
  expected.room_code = "QX7P2";
  expected.player = 1;
  expected.players = {{1, "Kapitän"}, {2, "7"}};
  expected.selected_ship = 0;
  expected.placement_horizontal = true;
  // scan_started is the one sonar field kept at its old value, even though scan_info is cleared.
  expected.scan_started = 1234;
  EXPECT_EQ(describe(Fields::of(h.app())), describe(expected));

  // A later "game_setup" replaces the names as a whole.
  h->apply_event(Message::parse(R"({"event": "game_setup", "players": [{"number": 2, "name": "Ahab"}]})"));
  EXPECT_EQ(h->players, (std::map<int, std::string>{{2, "Ahab"}}));
}

// A message of a known event that cannot be read as a whole changes nothing at all, not even half.
TEST(MatchEvents, MalformedMessagesAreIgnoredWhole) {
  // Each message belongs to a known event but has a missing, mistyped or out-of-range member. The
  // out-of-range values include a player too large for int, a cell at 10 or -1, a fractional
  // number and a cell with the wrong count of coordinates.
  const char* const messages[] = {
      R"({"event": "room_created", "player": 1})",
      R"({"event": "room_created", "code": "AB3CD"})",
      R"({"event": "room_joined", "code": "AB3CD", "player": "2a"})",
      R"({"event": "room_joined", "code": "AB3CD", "player": "-2"})",
      R"({"event": "room_joined", "code": "AB3CD", "player": ""})",
      R"({"event": "room_joined", "code": "AB3CD", "player": 2.0})",
      R"({"event": "room_joined", "code": "AB3CD", "player": "99999999999"})",
      R"({"event": "room_joined", "code": "AB3CD", "player": 99999999999})",
      R"({"event": "room_joined", "code": "AB3CD", "player": null})",
      R"({"event": "room_joined", "code": "AB3CD", "player": true})",
      R"({"event": "game_setup"})",
      R"({"event": "game_setup", "players": {"number": 1, "name": "A"}})",
      R"({"event": "game_setup", "players": [1, 2]})",
      R"({"event": "game_setup", "players": [{"number": 1, "name": "A"}, {"number": 2}]})",
      R"({"event": "game_setup", "players": [{"number": 1, "name": "A"}, {"number": "zwei", "name": "B"}]})",
      R"({"event": "ready_status"})",
      R"({"event": "ready_status", "players": "alle"})",
      R"({"event": "ready_status", "players": [{"number": 2, "ready": true}, {"number": 1}]})",
      R"({"event": "ready_status", "players": [{"number": 2, "ready": true}, {"ready": true}]})",
      R"({"event": "ready_status", "players": [{"number": 2, "ready": true}, "bereit"]})",
      R"({"event": "game_started"})",
      R"({"event": "game_started", "turn": "eins"})",
      R"({"event": "game_started", "turn": null})",
      R"({"event": "attack_result", "target": [3, 7], "result": "hit"})",
      R"({"event": "attack_result", "attacker": "x", "target": [3, 7], "result": "hit"})",
      R"({"event": "attack_result", "attacker": 1, "result": "hit"})",
      R"({"event": "attack_result", "attacker": 1, "target": [3], "result": "hit"})",
      R"({"event": "attack_result", "attacker": 1, "target": [3, 7, 1], "result": "hit"})",
      R"({"event": "attack_result", "attacker": 1, "target": [10, 0], "result": "hit"})",
      R"({"event": "attack_result", "attacker": 1, "target": [0, -1], "result": "hit"})",
      R"({"event": "attack_result", "attacker": 1, "target": ["3", "7"], "result": "hit"})",
      R"({"event": "attack_result", "attacker": 1, "target": [3.5, 7], "result": "hit"})",
      R"({"event": "attack_result", "attacker": 1, "target": {"x": 3, "y": 7}, "result": "hit"})",
      R"({"event": "attack_result", "attacker": 1, "target": [3, 7]})",
      // The first sunk cell is fine; the shot must still not be counted or marked.
      R"({"event": "attack_result", "attacker": 1, "target": [3, 7], "result": "hit", "sunk_cells": [[3, 7], [3]]})",
      R"({"event": "attack_result", "attacker": 1, "target": [3, 7], "result": "hit", "sunk_cells": [[3, 7], "x"]})",
      R"({"event": "attack_result", "attacker": 1, "target": [3, 7], "result": "hit", "sunk_cells": 5})",
      R"({"event": "sonar_result", "signal": "stark", "turn": 2})",
      R"({"event": "sonar_result", "center": [4, 10], "signal": "stark", "turn": 2})",
      R"({"event": "sonar_result", "center": [4, 5], "turn": 2})",
      R"({"event": "sonar_result", "center": [4, 5], "signal": "stark"})",
      R"({"event": "sonar_result", "center": [4, 5], "signal": "stark", "turn": [2]})",
      R"({"event": "sonar_used"})",
      R"({"event": "sonar_used", "turn": {}})",
  };
  // One harness takes every message in turn. Since each must change nothing, all of them meet the
  // same starting state.
  AppHarness h;
  h.now = NOW;
  mid_battle(h.app());
  h->ready = false;  // so that a readable "ready_status" would show
  // Armed, so a sonar_result that was applied would show as a change in sonar_mode.
  h->sonar_mode = true;
  const std::string before = describe(Fields::of(h.app()));
  for (const char* json : messages) {
    h->apply_event(Message::parse(json));
    // Comparing after each message, not only at the end, names the exact message that changed
    // something.
    EXPECT_EQ(describe(Fields::of(h.app())), before) << json;
  }
  // `apply_attack` guards itself too, since it is an operation of its own.
  h->apply_attack(Message::parse(R"({"event": "attack_result", "attacker": 1, "target": [3, 7]})"));
  EXPECT_EQ(describe(Fields::of(h.app())), before);
}

// Runs the network step until `done` holds or five seconds have passed.
bool step_until(AppHarness& h, const std::function<bool()>& done) {
  // A wall-clock limit, unlike the harness's own `now`, because this waits for real socket
  // traffic.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Gives the network threads time to run between polls, so the loop does not only spin.
    std::this_thread::yield();
    // Each step applies whatever events have arrived; `done` is checked again before the next
    // step.
    h->process_network();
  }
  return true;
}

// A client connected to a loopback server, its "create" sent and its "transport_connected" applied.
struct Connected {
  // Declared before `h`, so the server is built first and its URL is ready for the harness.
  // Members are destroyed in reverse order, so the client is torn down before the server.
  LoopbackServer server;
  // Both URL arguments name the same loopback server.
  AppHarness h{std::nullopt, server.url(), server.url()};

  Connected() {
    h->state = "online";
    // Opens the connection by sending "create". The server's count of one frame shows it arrived
    // before the test goes on.
    h->activate("create");
    EXPECT_EQ(server.wait_for_frames(1).size(), 1u);
    // This status is the one transport_connected sets, so the connection event has been applied
    // once this returns.
    EXPECT_TRUE(step_until(h, [&] { return h->status == "Verbindung steht …"; }));
  }
};

TEST(MatchEvents, TheNetworkStepAppliesEveryDeliveredEventInOrder) {
  Connected c;
  // The events arrive in the order sent. The array "[1, 2]" is not an object and is skipped
  // without stopping the events after it.
  for (const char* event : {
           R"({"event": "room_created", "code": "AB3CD", "player": 1})",
           R"({"event": "game_setup", "players": [{"number": 1, "name": "Kapitän"}, {"number": 2, "name": "Nemo"}]})",
           R"({"event": "game_started", "turn": 2})",
           R"([1, 2])",
           R"({"event": "attack_result", "attacker": 2, "target": [9, 9], "result": "miss", "turn": 1})",
       }) {
    c.server.send_to_all(event);
  }
  // This status comes only from the last event: player 2 missing while player 1 is to move. Seeing
  // it means every earlier event has been applied.
  ASSERT_TRUE(step_until(c.h, [&] { return c.h->status == "Der Gegner verfehlt. Du bist am Zug!"; }));
  EXPECT_EQ(c.h->state, "battle");
  EXPECT_EQ(c.h->room_code, "AB3CD");
  EXPECT_EQ(c.h->player, 1);
  EXPECT_EQ(c.h->players.at(2), "Nemo");
  EXPECT_EQ(c.h->turn, 1);
  // The miss at (9,9) is the only own mark, so the mid-battle marks are not involved here. The app
  // never went through mid_battle.
  EXPECT_EQ(c.h->own_marks, (Marks{{{9, 9}, "miss"}}));

  // A frame that is not JSON arrives as the client's own "error"; a lost connection leads back
  // to the online lobby.
  c.server.send_to_all("{");
  // This is the client's own error text for a frame that is not JSON.
  ASSERT_TRUE(step_until(c.h, [&] { return c.h->status == "Ungültige Serverantwort."; }));
  c.server.close_all();
  ASSERT_TRUE(step_until(c.h, [&] { return c.h->state == "online"; }));
  EXPECT_EQ(c.h->status, "Verbindung zum Server getrennt.");
  // The client object stays after the transport closes, matching the duel test where the
  // left-behind captain keeps its client.
  EXPECT_NE(c.h->network, nullptr);
}

TEST(MatchEvents, FireOrScanSendsOnlyWhenItIsTheOwnTurn) {
  Connected c;
  AppHarness& h = c.h;
  // mid_battle leaves the network client alone, so the connection from Connected stays in use
  // across all cases.
  mid_battle(h.app());
  struct Case {
    const char* what;
    std::function<void(GameApp&)> before;
    Cell cell;
    std::string frame;  // "" when nothing is sent
    const char* status;
  };
  // `frame` is empty when the click must send nothing, and then the status must stay "vorher".
  // Only an unmarked cell in the own turn sends an attack. An armed hydrophone may target a marked
  // cell, but not in the opponent's turn.
  const Case cases[] = {
      {"unmarked cell", {}, {3, 7}, R"({"action": "attack", "target": [3, 7]})", "Torpedo unterwegs …"},
      {"opponent's turn", [](GameApp& a) { a.turn = 2; }, {3, 7}, "", "vorher"},
      {"no turn yet", [](GameApp& a) { a.turn.reset(); }, {3, 7}, "", "vorher"},
      {"match won", [](GameApp& a) { a.winner = 1; }, {3, 7}, "", "vorher"},
      {"match lost", [](GameApp& a) { a.winner = 2; }, {3, 7}, "", "vorher"},
      {"marked cell", {}, {4, 4}, "", "vorher"},
      {"armed, marked cell", [](GameApp& a) { a.sonar_mode = true; }, {4, 4},
       R"({"action": "sonar", "center": [4, 4]})", "Hydrophon lauscht …"},
      {"armed, opponent's turn", [](GameApp& a) { a.sonar_mode = true, a.turn = 2; }, {0, 0}, "", "vorher"},
  };
  // The server has already received the "create" frame from Connected, so the expected list starts
  // with it.
  std::vector<std::string> sent{R"({"action": "create", "name": "Kapit\u00e4n"})"};
  for (const Case& k : cases) {
    mid_battle(h.app());
    if (k.before) k.before(h.app());
    const bool armed = h->sonar_mode;
    // Clicks the centre of the cell on the enemy board, as a player would.
    h.click(cell_centre(ENEMY_BOARD_ORIGIN, k.cell));
    EXPECT_EQ(h->status, k.status) << k.what;
    // Nothing changes before the server answers; an armed hydrophone stays armed until then.
    EXPECT_EQ(h->sonar_mode, armed) << k.what;
    // Marks change only when the server answers, so the two mid_battle hits must still be the
    // whole enemy board.
    EXPECT_EQ(h->enemy_marks, (Marks{{{4, 4}, "hit"}, {{5, 4}, "hit"}})) << k.what;
    if (!k.frame.empty()) sent.push_back(k.frame);
  }
  // Two shots before any answer: both go out, and the turn stays as the server last said.
  mid_battle(h.app());
  h.click(cell_centre(ENEMY_BOARD_ORIGIN, {0, 0}));
  h.click(cell_centre(ENEMY_BOARD_ORIGIN, {9, 9}));
  EXPECT_EQ(h->turn, 1);
  // Still 3: shots are counted from attack_result, not when they are sent.
  EXPECT_EQ(h->shots_fired, 3);
  sent.push_back(R"({"action": "attack", "target": [0, 0]})");
  sent.push_back(R"({"action": "attack", "target": [9, 9]})");

  // Messages leave in order, so once this marker is in, anything sent before it is too.
  h->network->send("leave");
  sent.push_back(R"({"action": "leave"})");
  EXPECT_EQ(c.server.wait_for_frames(sent.size()), sent);
}

TEST(MatchEvents, FireOrScanWithoutAClientDoesNothing) {
  // A harness built without server URLs, so a click on the enemy board has nowhere to send.
  AppHarness h;
  mid_battle(h.app());
  h.click(cell_centre(ENEMY_BOARD_ORIGIN, {3, 7}));
  // The status stays at the mid_battle value, so the click neither sends nor reports anything.
  EXPECT_EQ(h->status, "vorher");
}

TEST(MatchEvents, SonarActionArmsOnlyInTheOwnTurnAfterThreeShots) {
  struct Case {
    const char* what;
    std::function<void(GameApp&)> before;
    bool arms;
  };
  // Only the first case meets every condition: own turn, three shots fired and the hydrophone
  // unused. Each other case breaks exactly one of them.
  const Case cases[] = {
      {"own turn, three shots", {}, true},
      {"two shots", [](GameApp& a) { a.shots_fired = 2; }, false},
      {"opponent's turn", [](GameApp& a) { a.turn = 2; }, false},
      {"no turn", [](GameApp& a) { a.turn.reset(); }, false},
      {"already used", [](GameApp& a) { a.sonar_used = true; }, false},
  };
  // One harness for all cases; mid_battle resets sonar_mode and the status before each case.
  AppHarness h;
  for (const Case& k : cases) {
    mid_battle(h.app());
    if (k.before) k.before(h.app());
    h->activate("sonar");
    EXPECT_EQ(h->sonar_mode, k.arms) << k.what;
    EXPECT_EQ(h->status, k.arms ? "Wähle ein Feld für den Hydrophon-Ping." : "vorher") << k.what;
    if (!k.arms) continue;
    // A second activation while armed cancels the mode instead of arming again.
    h->activate("sonar");
    EXPECT_FALSE(h->sonar_mode) << k.what;
    EXPECT_EQ(h->status, "Hydrophon abgebrochen.") << k.what;
  }
}

}  // namespace
}  // namespace wz
