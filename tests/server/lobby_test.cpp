// The lobby on its own, driven like a connection would drive it, with a clock the test moves.

#include "lobby.h"
#include "rules/fleet.h"
#include "server_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wz::test {
namespace {

using namespace std::chrono_literals;

// Every frame one participant received, parsed.
struct Inbox {
  std::vector<Message> frames;
  Outbox outbox() {
    return [this](Frame frame) { frames.push_back(Message::parse(*frame)); };
  }
  // Removes and returns the oldest frame, or an empty object when there is none.
  Message next() {
    if (frames.empty()) return Message::object();
    Message message = frames.front();
    frames.erase(frames.begin());
    return message;
  }
  // Removes and returns the oldest frame, which must be the event `event` with a valid shape.
  Message take(const std::string& event) {
    if (frames.empty()) ADD_FAILURE() << "no " << event << " arrived";
    const Message message = next();
    check_event_shape(message, event);
    return message;
  }
  void take_error(std::string_view text, const std::string& context = "") {
    EXPECT_EQ(take("error").value("message", ""), text) << context;
  }
};

class LobbyTest : public ::testing::Test {
 protected:
  struct Seat {
    Inbox inbox;
    std::shared_ptr<Lobby::Player> player;
  };

  LobbyOptions options() {
    LobbyOptions o;
    o.now = [this] { return clock; };
    return o;
  }
  void make_lobby(LobbyOptions o) { lobby = std::make_unique<Lobby>(std::move(o)); }

  Seat& seat(std::string address = {}) {
    seats.push_back(std::make_unique<Seat>());
    Seat& s = *seats.back();
    s.player = lobby->enter(s.inbox.outbox(), std::move(address));
    return s;
  }
  void send(Seat& s, const Message& message) { lobby->handle(*s.player, message); }

  std::string create(Seat& s, const std::string& name = "Eins") {
    send(s, action("create", {{"name", name}}));
    return s.inbox.take("room_created").value("code", "");
  }
  void join(Seat& s, const std::string& code, const std::string& name = "Zwei") {
    send(s, action("join", {{"name", name}, {"code", code}}));
  }
  // Two players in one room, both past "game_setup".
  std::string pair(Seat& one, Seat& two) {
    const std::string code = create(one);
    join(two, code);
    two.inbox.take("room_joined");
    one.inbox.take("game_setup");
    two.inbox.take("game_setup");
    return code;
  }

  LobbyClock::time_point clock{std::chrono::hours(1000)};
  std::unique_ptr<Lobby> lobby;
  std::vector<std::unique_ptr<Seat>> seats;  // declared after the lobby: outboxes outlive it
};

// ---- names --------------------------------------------------------------------------------

TEST_F(LobbyTest, NamesThatDeceiveOrVanishAreRefusedAndTypedOnesKept) {
  make_lobby(options());
  struct Case {
    std::string name;
    std::string_view error;  // empty: accepted
  };
  const Case cases[] = {
      // What people type: letters of every script, accents (also decomposed), emoji with their
      // presentation selector and skin tone, blanks between words.
      {"Kapitän Größe", {}},
      {"Zoë Ærøskøbing", {}},
      {"Jose\u0301", {}},
      {"张伟", {}},
      {"さくら", {}},
      {"김민준", {}},
      {"Капитан", {}},
      {"قبطان", {}},
      {"😀🚢", {}},
      {"\u2764\uFE0F Anna", {}},
      {"👍🏽", {}},
      {"Admiral", {}},
      {"Admiral Automat 2", {}},
      {"a\u2800b", {}},
      // Bidi controls and other format characters, separators, private use, unassigned code
      // points, noncharacters, a letter that draws nothing.
      {"abc\u202Edcba", lobby_text::NAME_CONTROL},
      {"\u2066Eins\u2069", lobby_text::NAME_CONTROL},
      {"Zoe\u200D", lobby_text::NAME_CONTROL},
      {"👨\u200D👩\u200D👧", lobby_text::NAME_CONTROL},
      {"a\u2060b", lobby_text::NAME_CONTROL},
      {"Kapi\u00ADtän", lobby_text::NAME_CONTROL},
      {"Schiff\u180E", lobby_text::NAME_CONTROL},
      {"\uFEFFEins", lobby_text::NAME_CONTROL},
      {"a\u200Bb", lobby_text::NAME_CONTROL},
      {"Flagge\U000E0041", lobby_text::NAME_CONTROL},
      {"Zeile\u2028zwei", lobby_text::NAME_CONTROL},
      {"Absatz\u2029", lobby_text::NAME_CONTROL},
      {"\uE000Pirat", lobby_text::NAME_CONTROL},
      {"Pirat\U000F0001", lobby_text::NAME_CONTROL},
      {"a\u0378", lobby_text::NAME_CONTROL},
      {"a\uFDD0", lobby_text::NAME_CONTROL},
      {"a\U0001FFFE", lobby_text::NAME_CONTROL},
      {"a\u3164b", lobby_text::NAME_CONTROL},
      {"\u3164", lobby_text::NAME_CONTROL},
      {"Tab\tulator", lobby_text::NAME_CONTROL},
      // Nothing visible.
      {"\u2800", lobby_text::NAME_BLANK},
      {" \u2800 \u3000", lobby_text::NAME_BLANK},
      {"\u0301\u0308", lobby_text::NAME_BLANK},
      {"\uFE0F", lobby_text::NAME_BLANK},
      // The computer opponent's name in any case, padded, spaced or in full-width letters.
      {"Admiral Automat", lobby_text::NAME_RESERVED},
      {"admiral automat", lobby_text::NAME_RESERVED},
      {"ADMIRAL AUTOMAT", lobby_text::NAME_RESERVED},
      {"  Admiral Automat ", lobby_text::NAME_RESERVED},
      {"Admiral \u00A0Automat", lobby_text::NAME_RESERVED},
      {"\uFF21dmiral \uFF21utomat", lobby_text::NAME_RESERVED},
  };
  for (const Case& c : cases) {
    Seat& s = seat();
    send(s, action("create", {{"name", c.name}}));
    const Message answer = s.inbox.next();
    const std::string event = answer.value("event", "");
    if (event == "room_created") send(s, action("leave"));
    EXPECT_EQ(event, c.error.empty() ? "room_created" : "error") << c.name;
    EXPECT_EQ(answer.value("message", ""), c.error) << c.name;
    EXPECT_EQ(lobby->open_rooms(), 0u) << c.name;
  }

  // Joining checks the name the same way; the computer opponent alone may use its own.
  Seat& host = seat();
  const std::string code = create(host);
  Seat& impostor = seat();
  join(impostor, code, "admiral automat");
  impostor.inbox.take_error(lobby_text::NAME_RESERVED);
  Inbox bot_inbox;
  const auto bot = lobby->enter_computer(bot_inbox.outbox());
  lobby->handle(*bot, action("join", {{"name", COMPUTER_OPPONENT_NAME}, {"code", code}}));
  bot_inbox.take("room_joined");
  EXPECT_EQ(host.inbox.take("game_setup")["players"][1]["name"], COMPUTER_OPPONENT_NAME);
  lobby->disconnect(*bot);
}

// ---- rooms that nobody uses -----------------------------------------------------------------

TEST_F(LobbyTest, WaitingRoomClosesWhenNobodyJoinedInTime) {
  LobbyOptions o = options();
  o.waiting_room_limit = 15min;
  make_lobby(o);
  Seat& one = seat();
  const std::string code = create(one);
  clock += 15min - 1ms;
  EXPECT_EQ(lobby->expire(), 0u);
  EXPECT_TRUE(lobby->is_waiting(code));
  EXPECT_TRUE(one.inbox.frames.empty());

  clock += 1ms;
  EXPECT_EQ(lobby->expire(), 1u);
  EXPECT_EQ(one.inbox.take("room_closed").value("message", ""), lobby_text::NOBODY_JOINED);
  EXPECT_EQ(lobby->open_rooms(), 0u);
  EXPECT_FALSE(lobby->in_room(*one.player));
  Seat& late = seat();
  join(late, code);
  late.inbox.take_error(lobby_text::ROOM_UNAVAILABLE);
  // The creator is free for a new room, which gets a fresh quarter of an hour.
  create(one);
  clock += 14min;
  EXPECT_EQ(lobby->expire(), 0u);
  EXPECT_EQ(lobby->open_rooms(), 1u);
}

TEST_F(LobbyTest, MatchEndsWhenNobodyMovesAndEveryMoveRestartsTheClock) {
  LobbyOptions o = options();
  o.idle_match_limit = 10min;
  o.waiting_room_limit = 1min;  // a joined room is no longer waiting
  make_lobby(o);
  Seat& one = seat();
  Seat& two = seat();
  pair(one, two);

  clock += 9min;
  EXPECT_EQ(lobby->expire(), 0u);
  send(one, action("place", {{"ships", fleet_json(stacked_fleet())}}));  // acts: the clock restarts
  one.inbox.take("ready_status");
  two.inbox.take("ready_status");
  clock += 9min;
  EXPECT_EQ(lobby->expire(), 0u);
  send(two, action("attack", {{"target", Message::array({0, 0})}}));  // refused: not a move
  two.inbox.take_error(lobby_text::NOT_STARTED);
  clock += 1min;
  EXPECT_EQ(lobby->expire(), 1u);
  for (Seat* s : {&one, &two}) {
    EXPECT_EQ(s->inbox.take("room_closed").value("message", ""), lobby_text::MATCH_IDLE);
    EXPECT_FALSE(lobby->in_room(*s->player));
  }
  EXPECT_EQ(lobby->open_rooms(), 0u);
  send(two, action("place", {{"ships", fleet_json(stacked_fleet())}}));
  two.inbox.take_error(lobby_text::NOT_IN_ROOM);
  EXPECT_TRUE(one.inbox.frames.empty());
}

TEST_F(LobbyTest, ZeroLimitsNeverExpire) {
  LobbyOptions o = options();
  o.waiting_room_limit = 0ms;
  o.idle_match_limit = 0ms;
  make_lobby(o);
  Seat& one = seat();
  Seat& two = seat();
  Seat& three = seat();
  pair(one, two);
  create(three);
  clock += std::chrono::hours(24 * 365);
  EXPECT_EQ(lobby->expire(), 0u);
  EXPECT_EQ(lobby->open_rooms(), 2u);
}

// ---- guessing room codes --------------------------------------------------------------------

TEST_F(LobbyTest, FullRoomAndUnknownCodeAreRefusedAlike) {
  make_lobby(options());
  Seat& one = seat();
  Seat& two = seat();
  const std::string code = pair(one, two);
  Seat& third = seat();
  join(third, code);
  third.inbox.take_error(lobby_text::ROOM_UNAVAILABLE, "full");
  join(third, code == "ZZZZZ" ? "YYYYY" : "ZZZZZ");
  third.inbox.take_error(lobby_text::ROOM_UNAVAILABLE, "unknown");
}

TEST_F(LobbyTest, FailedJoinsAreLimitedPerConnectionAndPerAddress) {
  LobbyOptions o = options();
  o.failed_joins_per_minute = 3;
  make_lobby(o);
  Seat& host = seat("192.0.2.9");
  const std::string code = create(host);
  const std::string wrong = code == "ZZZZZ" ? "YYYYY" : "ZZZZZ";

  // Three failures from one address, spread over two connections, use up that address's minute.
  Seat& a = seat("192.0.2.1");
  Seat& b = seat("192.0.2.1");
  const LobbyClock::time_point first = clock;
  join(a, wrong);
  clock += 10s;
  join(b, "ABC");  // a malformed code counts too
  join(a, code, "admiral automat");  // a refused name does not
  a.inbox.take_error(lobby_text::ROOM_UNAVAILABLE);
  b.inbox.take_error(lobby_text::CODE_INVALID);
  a.inbox.take_error(lobby_text::NAME_RESERVED);
  join(a, wrong);
  a.inbox.take_error(lobby_text::ROOM_UNAVAILABLE);
  // Now even the right code is refused before it is looked at, on every connection of the address.
  join(a, code);
  a.inbox.take_error(lobby_text::JOIN_LIMIT);
  Seat& c = seat("192.0.2.1");
  join(c, code);
  c.inbox.take_error(lobby_text::JOIN_LIMIT);
  EXPECT_TRUE(lobby->is_waiting(code));

  // Without an address only the connection counts: one is blocked, the next is not.
  Seat& d = seat();
  for (int i = 0; i < 3; ++i) {
    join(d, wrong);
    d.inbox.take_error(lobby_text::ROOM_UNAVAILABLE);
  }
  join(d, wrong);
  d.inbox.take_error(lobby_text::JOIN_LIMIT);
  Seat& e = seat();
  join(e, wrong);
  e.inbox.take_error(lobby_text::ROOM_UNAVAILABLE);

  // The window slides: a minute after the first failure one more try is free, and only one.
  clock = first + 60s - 1ms;
  join(a, code);
  a.inbox.take_error(lobby_text::JOIN_LIMIT);
  clock = first + 60s;
  join(a, wrong);
  a.inbox.take_error(lobby_text::ROOM_UNAVAILABLE);
  join(a, code);
  a.inbox.take_error(lobby_text::JOIN_LIMIT);
  // Another address was never limited.
  Seat& f = seat("192.0.2.2");
  join(f, code);
  f.inbox.take("room_joined");
}

TEST_F(LobbyTest, AddressTableForgetsFailuresOlderThanAMinute) {
  make_lobby(options());
  for (int i = 0; i < 300; ++i) {
    Seat& s = seat("198.51.100." + std::to_string(i));
    join(s, "ZZZZZ");
    s.inbox.take_error(lobby_text::ROOM_UNAVAILABLE);
    lobby->disconnect(*s.player);
  }
  EXPECT_EQ(lobby->tracked_addresses(), 300u);
  clock += 59s;
  lobby->expire();
  EXPECT_EQ(lobby->tracked_addresses(), 300u);
  clock += 1s;
  lobby->expire();
  EXPECT_EQ(lobby->tracked_addresses(), 0u);
}

}  // namespace
}  // namespace wz::test
