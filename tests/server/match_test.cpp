/*
 * Drives a running game server end to end through scripted WebSocket clients: a whole match,
 * requests that must be refused without changing anything, an oversized frame, leaving or dropping
 * in each phase, the HTTP paths, connection and room limits on the server's real clock, and a
 * match against the computer opponent. Each `MatchTest` starts its own server in `SetUp`, while
 * the `ServerLimits` and `ComputerOpponent` tests build servers with their own options. Clients
 * see only the events they receive. Room counts and refusals are read straight from the server's
 * lobby, usually through `eventually` because rooms close asynchronously after a leave or a drop.
 */
#include "bot_player.h"
#include "room_code.h"
#include "server_fixture.h"

#include <algorithm>
#include <random>
#include <set>

namespace wz::test {
namespace {

// One connection here sends more refused requests in a row than the flood guard's burst allows
// on a fast machine; the guard has tests of its own.
ServerOptions match_options() {
  ServerOptions options = test_options();
  options.rate_per_second = 0;
  return options;
}

// The server member is built with `match_options()` when the fixture is constructed and started in
// `SetUp`, so every test gets a fresh server on its own port.
class MatchTest : public ::testing::Test {
 protected:
  GameServer server{match_options()};
  void SetUp() override { server.start(); }
};

// The target travels as `[x, y]`, the same order `fire` expects back in the result's `target`
// field.
Message attack_at(Cell c) { return action("attack", {{"target", Message::array({c.x, c.y})}}); }

// Both players receive the same "attack_result"; returns it after checking attacker and target.
Message fire(Player& shooter, Player& other, int shooter_number, Cell target) {
  shooter.send(attack_at(target));
  const Message result = shooter.expect("attack_result");
  // Comparing the whole message checks that both sides get an identical payload, including `turn`,
  // `sunk_cells` and `winner`.
  EXPECT_EQ(other.expect("attack_result"), result);
  EXPECT_EQ(result.value("attacker", 0), shooter_number);
  EXPECT_EQ(result["target"], Message::array({target.x, target.y}));
  return result;
}

TEST_F(MatchTest, WholeMatchBetweenTwoScriptedClients) {
  Player one(server.port()), two(server.port());
  one.send(action("create", {{"name", "Kapitän"}}));
  const Message created = one.expect("room_created");
  const std::string code = created.value("code", "");
  EXPECT_EQ(created["player"], 1);
  // Every room code must have exactly the shared length and use only characters from the shared
  // alphabet.
  EXPECT_EQ(code.size(), ROOM_CODE_LENGTH);
  EXPECT_TRUE(std::all_of(code.begin(), code.end(), [](char c) { return ROOM_CODE_ALPHABET.find(c) != std::string_view::npos; }));

  // The blanks around the name are deliberate: the expected `players` list shows the server keeps
  // the name exactly as typed.
  two.send(action("join", {{"name", " Zweiter "}, {"code", code}}));
  const Message joined = two.expect("room_joined");
  EXPECT_EQ(joined["code"], code);
  EXPECT_EQ(joined["player"], 2);
  const Message names = Message::array({Message{{"number", 1}, {"name", "Kapitän"}}, Message{{"number", 2}, {"name", " Zweiter "}}});
  EXPECT_EQ(one.expect("game_setup")["players"], names);
  EXPECT_EQ(two.expect("game_setup")["players"], names);

  const Fleet fleet = stacked_fleet();
  one.send(action("place", {{"ships", fleet_json(fleet)}}));
  for (Player* p : {&one, &two}) {
    EXPECT_EQ(p->expect("ready_status")["players"],
              Message::parse(R"([{"number": 1, "ready": true}, {"number": 2, "ready": false}])"));
  }
  two.send(action("place", {{"ships", fleet_json(fleet)}}));
  for (Player* p : {&one, &two}) {
    EXPECT_EQ(p->expect("ready_status")["players"],
              Message::parse(R"([{"number": 1, "ready": true}, {"number": 2, "ready": true}])"));
  }
  // The server picks who starts; both clients must agree, and the value must be 1 or 2.
  const int first = one.expect("game_started").value("turn", 0);
  EXPECT_EQ(two.expect("game_started").value("turn", 0), first);
  ASSERT_TRUE(first == 1 || first == 2);

  // From here on `a` fires first and wins; `b` is the other.
  Player& a = first == 1 ? one : two;
  Player& b = first == 1 ? two : one;
  // Player numbers are 1 and 2, so `3 - first` gives the other one: first = 2 gives bn = 1.
  const int an = first, bn = 3 - first;

  Message r = fire(a, b, an, {9, 9});  // a miss passes the turn
  EXPECT_EQ(r["result"], "miss");
  EXPECT_EQ(r["turn"], bn);
  EXPECT_FALSE(r.contains("sunk_cells"));
  EXPECT_FALSE(r.contains("winner"));
  // Still `b`'s turn after the miss, so this shot is refused and nothing is broadcast.
  a.send(attack_at({9, 8}));
  a.expect_error(lobby_text::NOT_YOUR_TURN);
  // Each player fires at the other's board, so `b` may hit (9, 9) too.
  r = fire(b, a, bn, {9, 9});
  EXPECT_EQ(r["turn"], an);

  r = fire(a, b, an, {0, 8});  // a hit keeps it
  EXPECT_EQ(r["result"], "hit");
  EXPECT_EQ(r["turn"], an);
  EXPECT_FALSE(r.contains("sunk_cells"));
  r = fire(a, b, an, {1, 8});  // and sinks the destroyer
  EXPECT_EQ(r["result"], "hit");
  EXPECT_EQ(r["sunk_cells"], Message::parse("[[0, 8], [1, 8]]"));
  EXPECT_EQ(r["turn"], an);
  // Firing again at a cell already hit is refused, and the turn stays with `a`, who goes on to use
  // the sonar.
  a.send(attack_at({1, 8}));
  a.expect_error(lobby_text::ALREADY_FIRED);

  // Three shots are in: the hydrophone costs the turn, once.
  a.send(action("sonar", {{"center", Message::array({2, 1})}}));
  const Message echo = a.expect("sonar_result");
  EXPECT_EQ(echo["center"], Message::parse("[2, 1]"));
  EXPECT_EQ(echo["signal"], "stark");
  EXPECT_EQ(echo["turn"], bn);
  EXPECT_EQ(b.expect("sonar_used")["turn"], bn);
  // `b` has fired only once so far (at 9, 9), short of the three shots the sonar needs; `a` has
  // fired three times: (9, 9), (0, 8) and (1, 8).
  b.send(action("sonar", {{"center", Message::array({5, 5})}}));
  b.expect_error(lobby_text::SONAR_NOT_READY);
  r = fire(b, a, bn, {9, 7});
  EXPECT_EQ(r["turn"], an);
  // The sonar is allowed once per player, so `a`'s second try is refused even though it is `a`'s
  // turn.
  a.send(action("sonar", {{"center", Message::array({5, 5})}}));
  a.expect_error(lobby_text::SONAR_USED);

  // `ship + 1 < fleet.size()` skips the last ship in the list, the destroyer already sunk above. A
  // ship sinks on its last listed cell because its other cells were hit earlier in the loop. The
  // match is won when the second-to-last ship sinks: with five ships that is ship 3, which is why
  // `ship + 2 == fleet.size()`.
  for (size_t ship = 0; ship + 1 < fleet.size(); ++ship) {
    for (const Cell& c : fleet[ship]) {
      r = fire(a, b, an, c);
      EXPECT_EQ(r["result"], "hit");
      const bool sinks = c == fleet[ship].back();
      EXPECT_EQ(r.contains("sunk_cells"), sinks);
      if (sinks) {
        EXPECT_EQ(r["sunk_cells"], cells_json(fleet[ship]));
      }
      const bool last = sinks && ship + 2 == fleet.size();
      EXPECT_EQ(r.contains("winner"), last);
      if (last) {
        EXPECT_EQ(r["winner"], an);
        EXPECT_TRUE(r["turn"].is_null());
      } else {
        EXPECT_EQ(r["turn"], an);
      }
    }
  }

  // Decided: nothing but "leave" is accepted, from either side.
  a.send(attack_at({5, 5}));
  a.expect_error(lobby_text::DECIDED);
  b.send(attack_at({5, 5}));
  b.expect_error(lobby_text::DECIDED);
  b.send(action("sonar", {{"center", Message::array({5, 5})}}));
  b.expect_error(lobby_text::DECIDED);
  b.send(action("place", {{"ships", fleet_json(fleet)}}));
  b.expect_error(lobby_text::DECIDED);
  // A decided match still holds both seats, so a new room is refused until the player leaves.
  b.send(action("create", {{"name", "Noch einmal"}}));
  b.expect_error(lobby_text::ALREADY_IN_ROOM);
  b.send(action("leave"));
  EXPECT_EQ(a.expect("opponent_left")["message"], lobby_text::OPPONENT_LEFT);
  EXPECT_TRUE(eventually([&] { return server.lobby().open_rooms() == 0; }));
  // `next` with a timeout returns nothing when no frame arrives within 50 ms.
  EXPECT_FALSE(a.next(50ms)) << "nothing else reaches the winner";
}

TEST_F(MatchTest, RefusalsChangeNothing) {
  Player one(server.port()), two(server.port()), third(server.port());
  struct Case {
    const char* request;
    std::string_view error;
  };
  // Each refusal comes back as an error on the same connection, which stays open for the next
  // case.
  const Case without_room[] = {
      {"[1, 2]", lobby_text::NOT_OBJECT},
      {R"("create")", lobby_text::NOT_OBJECT},
      {"{}", lobby_text::NO_ACTION},
      {R"({"action": 5})", lobby_text::NO_ACTION},
      {R"({"action": "dance"})", lobby_text::UNKNOWN_ACTION},
      {"{", lobby_text::NOT_JSON},
      {R"({"action": "create"})", lobby_text::NAME_INVALID},
      {R"({"action": "create", "name": 5})", lobby_text::NAME_INVALID},
      {R"({"action": "create", "name": ""})", lobby_text::NAME_BLANK},
      {R"({"action": "create", "name": " \t "})", lobby_text::NAME_CONTROL},
      {R"({"action": "create", "name": "\u00a0 \u3000"})", lobby_text::NAME_BLANK},
      {R"({"action": "create", "name": "123456789012345678X"})", lobby_text::NAME_TOO_LONG},
      {R"({"action": "create", "name": "Zeile\neins"})", lobby_text::NAME_CONTROL},
      {R"({"action": "create", "name": "Kapit\u0085n"})", lobby_text::NAME_CONTROL},
      {R"({"action": "join", "name": "Gast", "code": "ABC"})", lobby_text::CODE_INVALID},
      {R"({"action": "join", "name": "Gast", "code": "abcde"})", lobby_text::CODE_INVALID},
      {R"({"action": "join", "name": "Gast", "code": 12345})", lobby_text::CODE_INVALID},
      {R"({"action": "join", "name": "Gast"})", lobby_text::CODE_INVALID},
      {R"({"action": "join", "name": "Gast", "code": "OOOOO"})", lobby_text::ROOM_UNAVAILABLE},
      {R"({"action": "join", "name": "   ", "code": "OOOOO"})", lobby_text::NAME_BLANK},
      {R"({"action": "attack", "target": [0, 0]})", lobby_text::NOT_IN_ROOM},
      {R"({"action": "sonar", "center": [0, 0]})", lobby_text::NOT_IN_ROOM},
      {R"({"action": "place", "ships": []})", lobby_text::NOT_IN_ROOM},
      {R"({"action": "leave"})", lobby_text::NOT_IN_ROOM},
  };
  for (const Case& c : without_room) {
    one.send_text(c.request);
    one.expect_error(c.error, c.request);
  }
  // A binary frame is refused even though its text would be a valid request.
  one.send_text(R"({"action": "create"})", /*binary=*/true);
  one.expect_error(lobby_text::BINARY_FRAME);
  EXPECT_EQ(server.lobby().open_rooms(), 0u);

  // An 18-character name with blanks is fine, and the connection is still usable.
  one.send(action("create", {{"name", "  Achtzehn Zeichen"}}));
  const std::string code = one.expect("room_created").value("code", "");
  const Fleet fleet = stacked_fleet();
  const Message ships = fleet_json(fleet);
  const Case waiting[] = {
      {R"({"action": "create", "name": "Noch ein Raum"})", lobby_text::ALREADY_IN_ROOM},
      {R"({"action": "attack", "target": [0, 0]})", lobby_text::NOT_STARTED},
      {R"({"action": "sonar", "center": [0, 0]})", lobby_text::NOT_STARTED},
  };
  for (const Case& c : waiting) {
    one.send_text(c.request);
    one.expect_error(c.error, c.request);
  }
  // Fleets are refused until the opponent has joined.
  one.send(action("place", {{"ships", ships}}));
  one.expect_error(lobby_text::WAIT_FOR_OPPONENT);

  two.send(action("join", {{"name", "Gast"}, {"code", code}}));
  two.expect("room_joined");
  one.expect("game_setup");
  two.expect("game_setup");
  third.send(action("join", {{"name", "Dritter"}, {"code", code}}));
  third.expect_error(lobby_text::ROOM_UNAVAILABLE);

  // The fifth ship is replaced by a two-cell ship at (3, 7), which the test expects to be refused.
  Fleet touching = fleet;
  touching[4] = ship_cells({3, 7}, 2, true);
  // In order, the bad fleets are: the ships of `touching`, a single ship, a string, a ship with
  // cells at x = 10 and 11, a fractional coordinate, a coordinate given as a string, and an
  // integer too large for any board coordinate.
  const std::string bad_fleets[] = {
      write_message(fleet_json(touching)),
      R"([[[0, 0], [1, 0], [2, 0], [3, 0], [4, 0]]])",
      R"("ships")",
      R"([[[0, 0], [1, 0], [2, 0], [3, 0], [4, 0]], [[0, 2], [1, 2], [2, 2], [3, 2]], [[0, 4], [1, 4], [2, 4]], [[0, 6], [1, 6], [2, 6]], [[10, 8], [11, 8]]])",
      R"([[[0, 0], [1, 0], [2, 0], [3, 0], [4, 0]], [[0, 2], [1, 2], [2, 2], [3, 2]], [[0, 4], [1, 4], [2, 4]], [[0, 6], [1, 6], [2, 6]], [[0, 8], [1.5, 8]]])",
      R"([[[0, 0], [1, 0], [2, 0], [3, 0], [4, 0]], [[0, 2], [1, 2], [2, 2], [3, 2]], [[0, 4], [1, 4], [2, 4]], [[0, 6], [1, 6], [2, 6]], [["0", 8], [1, 8]]])",
      R"([[[0, 0], [1, 0], [2, 0], [3, 0], [4, 0]], [[0, 2], [1, 2], [2, 2], [3, 2]], [[0, 4], [1, 4], [2, 4]], [[0, 6], [1, 6], [2, 6]], [[0, 8], [18446744073709551615, 8]]])",
  };
  for (const std::string& bad : bad_fleets) {
    two.send_text(R"({"action": "place", "ships": )" + bad + "}");
    two.expect_error(lobby_text::FLEET_INVALID, bad);
  }
  two.send_text(R"({"action": "place"})");
  two.expect_error(lobby_text::FLEET_INVALID);
  two.send(attack_at({0, 0}));
  two.expect_error(lobby_text::NOT_STARTED);
  two.send(action("place", {{"ships", ships}}));
  // `two` is player 2, so its ready flag is at index 1 of `players`.
  EXPECT_EQ(two.expect("ready_status")["players"][1]["ready"], true);
  EXPECT_EQ(one.expect("ready_status")["players"][0]["ready"], false) << "refused fleets count for nothing";
  two.send(action("place", {{"ships", ships}}));
  // A fleet cannot be replaced once it has been accepted.
  two.expect_error(lobby_text::FLEET_ALREADY_IN);
  one.send(action("place", {{"ships", ships}}));
  one.expect("ready_status");
  two.expect("ready_status");
  const int turn = one.expect("game_started").value("turn", 0);
  two.expect("game_started");

  Player& mover = turn == 1 ? one : two;
  Player& waiter = turn == 1 ? two : one;
  waiter.send(attack_at({0, 0}));
  waiter.expect_error(lobby_text::NOT_YOUR_TURN);
  // Each target is refused either for its value (10, -1, 0.5), its length, or its type (a string
  // or null).
  const char* bad_targets[] = {R"([10, 0])", R"([-1, 0])", R"([1])", R"([1, 2, 3])", R"("A1")", R"([0.5, 1])", R"(null)"};
  for (const char* target : bad_targets) {
    mover.send_text(std::string(R"({"action": "attack", "target": )") + target + "}");
    mover.expect_error(lobby_text::TARGET_INVALID, target);
  }
  mover.send_text(R"({"action": "attack"})");
  mover.expect_error(lobby_text::TARGET_INVALID);
  // No shot has been fired yet, so the sonar is not yet available.
  mover.send(action("sonar", {{"center", Message::array({5, 5})}}));
  mover.expect_error(lobby_text::SONAR_NOT_READY);

  // After all of that the turn is unchanged and the first real shot is the first event anyone sees.
  const Message result = fire(mover, waiter, turn, {0, 0});
  EXPECT_EQ(result["result"], "hit");
  EXPECT_EQ(result["turn"], turn);
  EXPECT_EQ(server.lobby().open_rooms(), 1u);
}

TEST_F(MatchTest, OversizedFrameEndsOnlyThatConnection) {
  Player one(server.port()), two(server.port());
  one.send(action("create", {{"name", "Kapitän"}}));
  const std::string code = one.expect("room_created").value("code", "");
  two.send(action("join", {{"name", "Gast"}, {"code", code}}));
  two.expect("room_joined");
  two.expect("game_setup");
  one.expect("game_setup");

  // A 10000-character name makes the frame exceed the server's size limit. The connection is
  // closed with the `too_big` code instead of getting an error reply.
  two.send(action("create", {{"name", std::string(10000, 'x')}}));
  EXPECT_TRUE(two.wait_closed());
  EXPECT_EQ(two.close_code(), static_cast<int>(websocket::close_code::too_big));
  // Losing the connection is reported to the partner as `OPPONENT_LOST`, while an explicit "leave"
  // gives `OPPONENT_LEFT`.
  EXPECT_EQ(one.expect("opponent_left")["message"], lobby_text::OPPONENT_LOST);
  EXPECT_TRUE(eventually([&] { return server.lobby().open_rooms() == 0; }));

  Player three(server.port());  // the server goes on serving
  three.send(action("create", {{"name", "Kapitän"}}));
  three.expect("room_created");
}

TEST_F(MatchTest, LeavingOrDroppingInEveryPhaseClosesTheRoom) {
  enum class Phase { waiting, placing, battle };
  // Three phases times leave-or-drop give six runs, all on the same server, each expecting the
  // room count back at zero.
  for (Phase phase : {Phase::waiting, Phase::placing, Phase::battle}) {
    for (bool drop : {false, true}) {
      SCOPED_TRACE(testing::Message() << "phase " << static_cast<int>(phase) << (drop ? " drop" : " leave"));
      auto one = std::make_unique<Player>(server.port());
      Player two(server.port());
      one->send(action("create", {{"name", "Eins"}}));
      const std::string code = one->expect("room_created").value("code", "");
      if (phase != Phase::waiting) {
        two.send(action("join", {{"name", "Zwei"}, {"code", code}}));
        two.expect("room_joined");
        two.expect("game_setup");
        one->expect("game_setup");
      }
      if (phase == Phase::battle) {
        for (Player* p : {one.get(), &two}) p->send(action("place", {{"ships", fleet_json(random_fleet())}}));
        for (Player* p : {one.get(), &two}) {
          p->expect("ready_status");
          // Each player gets two `ready_status` events, one for each fleet placed, before
          // `game_started`.
          p->expect("ready_status");
          p->expect("game_started");
        }
      }
      EXPECT_EQ(server.lobby().open_rooms(), 1u);
      if (drop) {
        one->drop();
      } else {
        one->send(action("leave"));
      }
      // A waiting room has no second player to notify, so only the room count is checked.
      if (phase != Phase::waiting) {
        EXPECT_EQ(two.expect("opponent_left")["message"], drop ? lobby_text::OPPONENT_LOST : lobby_text::OPPONENT_LEFT);
        two.send(attack_at({0, 0}));
        two.expect_error(lobby_text::NOT_IN_ROOM);
      }
      EXPECT_TRUE(eventually([&] { return server.lobby().open_rooms() == 0; }));
      // Only a connection that left, not one that was dropped, can be reused for a new room.
      if (!drop) {
        // The creator's connection is free again for a new room.
        one->send(action("create", {{"name", "Eins"}}));
        one->expect("room_created");
        one->send(action("leave"));
        EXPECT_TRUE(eventually([&] { return server.lobby().open_rooms() == 0; }));
      }
    }
  }
}

TEST_F(MatchTest, OnlyThePathWsSpeaksWebSocket) {
  // Only "/ws" answers plain HTTP with 426 (upgrade required). Other paths, including ones that
  // merely start with "/ws", get 404.
  EXPECT_EQ(http_status(server.port(), "/"), 404);
  EXPECT_EQ(http_status(server.port(), "/wsx"), 404);
  EXPECT_EQ(http_status(server.port(), "/ws"), 426);
}

// `idle` never sends anything and is closed with `policy_error` once the 200 ms idle limit passes.
// `max_rooms` of 1 lets `seated` hold the only room, so `late` is refused with `SERVER_FULL`.
TEST(ServerLimits, IdleConnectionsAreClosedAndSeatedOnesKeptAlive) {
  ServerOptions options = test_options();
  options.idle_limit = 200ms;
  options.ping_after = 50ms;
  options.max_rooms = 1;
  GameServer server(options);
  server.start();
  Player idle(server.port()), seated(server.port()), late(server.port());
  seated.send(action("create", {{"name", "Eins"}}));
  seated.expect("room_created");
  late.send(action("create", {{"name", "Zwei"}}));
  late.expect_error(lobby_text::SERVER_FULL);
  EXPECT_TRUE(idle.wait_closed(2000ms));
  EXPECT_EQ(idle.close_code(), static_cast<int>(websocket::close_code::policy_error));
  // `late` was refused, so it holds no room and is closed as idle just like `idle`.
  EXPECT_TRUE(late.wait_closed(2000ms)) << "a refused request does not count as a room";
  // Several ping periods later the seated player, whose client answers pings, is still served.
  std::this_thread::sleep_for(300ms);
  seated.send(action("sonar", {{"center", Message::array({0, 0})}}));
  seated.expect_error(lobby_text::NOT_STARTED);
}

TEST(ServerLimits, RoomsThatNobodyUsesAreClosedOnTheServersOwnClock) {
  ServerOptions options = test_options();
  // No test clock here: the waiting room must close after 1 s and the joined match after 200 ms
  // without moves, both timed by the server alone.
  options.waiting_room_limit = 1s;
  options.idle_match_limit = 200ms;
  GameServer server(options);
  server.start();
  Player waiting(server.port()), one(server.port()), two(server.port());
  one.send(action("create", {{"name", "Eins"}}));
  const std::string code = one.expect("room_created").value("code", "");
  two.send(action("join", {{"name", "Zwei"}, {"code", code}}));
  two.expect("room_joined");
  waiting.send(action("create", {{"name", "Allein"}}));
  waiting.expect("room_created");
  EXPECT_EQ(waiting.expect("room_closed")["message"], lobby_text::NOBODY_JOINED);
  for (Player* p : {&one, &two}) {
    p->expect("game_setup");
    EXPECT_EQ(p->expect("room_closed")["message"], lobby_text::MATCH_IDLE);
  }
  EXPECT_TRUE(eventually([&] { return server.lobby().open_rooms() == 0; }));
}

TEST(ComputerOpponent, FinishesAMatchWithoutBreakingARule) {
  ServerOptions options = test_options();
  // `bots_after` of 20 ms makes the computer opponent join the waiting room as player 2, and
  // `bot_move_delay` of 1 ms keeps its moves fast.
  options.bots_after = 20ms;
  options.bot_move_delay = 1ms;
  GameServer server(options);
  server.start();
  Player human(server.port());
  human.send(action("create", {{"name", "Mensch"}}));
  human.expect("room_created");
  const Message setup = human.expect("game_setup");
  EXPECT_EQ(setup["players"][1]["name"], BOT_NAME);
  human.send(action("place", {{"ships", fleet_json(random_fleet())}}));

  std::vector<Cell> my_targets;
  for (int y = 0; y < BOARD_SIZE; ++y) {
    for (int x = 0; x < BOARD_SIZE; ++x) my_targets.push_back({x, y});
  }
  // A fixed seed makes the human's shot order repeatable. Every board cell appears exactly once,
  // so the human never fires at a cell twice.
  std::shuffle(my_targets.begin(), my_targets.end(), std::mt19937(7));

  std::set<Cell> bot_targets;
  int bot_shots = 0, bot_pings = 0, ready_seen = 0;
  int turn = 0, winner = 0;
  // At most 1000 events are read, so a match that never ends fails the test instead of hanging it.
  for (int events = 0; winner == 0 && events < 1000; ++events) {
    const std::optional<Message> m = human.next();
    ASSERT_TRUE(m) << "the match stalled";
    const std::string name = m->value("event", "");
    check_event_shape(*m, name);
    if (name == "ready_status") {
      ++ready_seen;
      continue;
    }
    if (name == "game_started") {
      EXPECT_EQ(ready_seen, 2);
      turn = (*m)["turn"];
    } else if (name == "sonar_used") {
      ++bot_pings;
      // The bot is player 2, so a sonar it uses must fall on turn 2 and hand the turn back to 1.
      EXPECT_EQ(turn, 2) << "the bot pinged out of turn";
      EXPECT_GE(bot_shots, 3) << "the bot pinged before three shots";
      EXPECT_EQ((*m)["turn"], 1);
      turn = 1;
    } else if (name == "attack_result") {
      const int attacker = (*m)["attacker"];
      EXPECT_EQ(attacker, turn);
      const bool hit = (*m)["result"] == "hit";
      if (m->contains("winner")) {
        winner = (*m)["winner"];
        EXPECT_EQ(winner, attacker);
        break;
      }
      // A hit keeps the turn with the attacker and a miss passes it on: attacker 2 missing gives
      // turn 1.
      EXPECT_EQ((*m)["turn"], hit ? attacker : 3 - attacker);
      if (attacker == 2) {
        ++bot_shots;
        const Cell target{(*m)["target"][0], (*m)["target"][1]};
        EXPECT_TRUE(bot_targets.insert(target).second) << "the bot fired twice at one cell";
      }
      turn = (*m)["turn"];
    } else {
      FAIL() << "unexpected event " << m->dump();
    }
    // The human answers only on its own turn, taking the next cell from the back of the shuffled
    // list.
    if (turn == 1) {
      ASSERT_FALSE(my_targets.empty());
      human.send(attack_at(my_targets.back()));
      my_targets.pop_back();
    }
  }
  EXPECT_NE(winner, 0);
  EXPECT_LE(bot_pings, 1);
  // The lobby counts refused requests. The human's requests in the loop all follow the rules, so
  // any refusal would have come from the bot.
  EXPECT_EQ(server.lobby().refusals(), 0u) << "the bot made a move the rules refuse";
  human.send(attack_at({0, 0}));
  human.expect_error(lobby_text::DECIDED);
  human.send(action("leave"));
  EXPECT_TRUE(eventually([&] { return server.lobby().open_rooms() == 0; }));
}

}  // namespace
}  // namespace wz::test
