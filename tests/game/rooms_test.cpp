/*
 * Tests the room actions of the online screen. Names and codes are checked before any connection
 * is made, and requests go out as typed through the primary and fallback URLs. Also covered: a
 * second create while the first client is still connecting, leave with and without an open
 * connection, and copying the room code. Each test sets the app fields directly and activates
 * actions by name. A LoopbackServer counts accepted and ended connections and records frames, so
 * the tests can tell what reached the wire and what never did. A handshake delay on the server
 * keeps a client in its opening phase long enough to act on it.
 */
#include "app_support/app_harness.h"
#include "network/network_client.h"
#include "support/loopback_server.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <thread>

namespace wz {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;
using testing::AppHarness;

// Points at the local port that test::refused_port gives, so a connection attempt there is refused
// and the client goes on to its fallback.
std::string refused_url() { return "ws://127.0.0.1:" + std::to_string(test::refused_port()) + "/ws"; }

constexpr const char* CONNECTING = "Verbinde mit dem Flottenserver …";

TEST(Rooms, RefusesBlankNamesAndWrongCodesWithoutConnecting) {
  LoopbackServer server;
  AppHarness h(std::nullopt, server.url(), server.url());
  h->state = "online";
  struct Case {
    const char* action;
    const char* name;
    const char* code;
    const char* status;
  };
  // A name of only spaces or tabs counts as blank. The name is checked before the code, so a join
  // with a blank name and a short code reports the name. Create ignores the code, and join needs
  // exactly five characters.
  const Case cases[] = {
      {"create", "   ", "", "Bitte gib einen Namen ein."},
      {"create", "", "ABCDE", "Bitte gib einen Namen ein."},
      {"join", "\t ", "ABCDE", "Bitte gib einen Namen ein."},
      {"join", "", "AB1", "Bitte gib einen Namen ein."},
      {"join", "Kapitän", "AB12", "Ein Raumcode hat 5 Zeichen."},
      {"join", "Kapitän", "", "Ein Raumcode hat 5 Zeichen."},
  };
  for (const auto& c : cases) {
    h->name_input.value = c.name;
    h->code_input.value = c.code;
    h->activate(c.action);
    EXPECT_EQ(h->status, c.status) << c.action << " '" << c.name << "' '" << c.code << "'";
    // The refusal comes before any client is created, so network stays null.
    EXPECT_EQ(h->network, nullptr);
  }
  // A refused request leaves an existing client as it was.
  h->name_input.value = "Nemo";
  h->activate("create");
  // From here on a client exists, and a refused join must neither replace it, close it nor open a
  // second connection.
  NetworkClient* const first = h->network.get();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(server.wait_for_frames(1), std::vector<std::string>{R"({"action": "create", "name": "Nemo"})"});
  h->code_input.value = "AB1";
  h->activate("join");
  EXPECT_EQ(h->status, "Ein Raumcode hat 5 Zeichen.");
  EXPECT_EQ(h->network.get(), first);
  EXPECT_FALSE(first->closing());
  EXPECT_EQ(h->state, "online");
  EXPECT_EQ(server.accepted(), 1);
}

TEST(Rooms, SendsTheRequestAsTypedThroughTheFallback) {
  LoopbackServer lan;
  AppHarness h(std::nullopt, refused_url(), lan.url());
  h->state = "online";
  struct Case {
    const char* action;
    const char* name;
    const char* code;
    std::string frame;
  };
  const Case cases[] = {
      {"create", " Kapitän ", "ABCDE", R"({"action": "create", "name": " Kapit\u00e4n "})"},
      {"join", "Nemo", "QX7P2", R"({"action": "join", "name": "Nemo", "code": "QX7P2"})"},
  };
  // The LAN server keeps every frame received, so after n requests the frame just sent is the last
  // of n.
  std::size_t sent = 0;
  for (const auto& c : cases) {
    h->name_input.value = c.name;
    h->code_input.value = c.code;
    h->activate(c.action);
    EXPECT_EQ(h->status, CONNECTING);
    EXPECT_EQ(h->state, "online");
    ASSERT_NE(h->network, nullptr);
    // The client tries the configured server URL first and the fallback second. The primary is
    // refused here, so every frame arrives at the LAN server.
    EXPECT_EQ(h->network->urls(), (std::vector<std::string>{h->config().server_url, lan.url()}));
    const auto frames = lan.wait_for_frames(++sent);
    ASSERT_EQ(frames.size(), sent);
    EXPECT_EQ(frames.back(), c.frame);
  }
}

TEST(Rooms, SecondCreateWhileTheFirstConnectsIsTheOnlyRequestThatArrives) {
  // The 300 ms handshake delay keeps the first connection opening when the second create comes in.
  LoopbackServer server(LoopbackServer::Options().with_handshake_delay(300ms));
  AppHarness h(std::nullopt, server.url(), server.url());
  h->state = "online";
  h->name_input.value = "Erster";
  h->activate("create");
  // Waits until the first attempt has been accepted, so the second create really replaces a client
  // that is mid-connection.
  ASSERT_TRUE(server.wait_until([&] { return server.accepted() == 1; }));
  h->name_input.value = "Zweiter";
  h->activate("create");
  // Only the second client's request arrives. The create the first client was holding is dropped
  // with it.
  EXPECT_EQ(server.wait_for_frames(1), std::vector<std::string>{R"({"action": "create", "name": "Zweiter"})"});
  EXPECT_TRUE(server.wait_until([&] { return server.ended_connections() == 1; }));
  // Sleeps past the handshake delay, so a late write from the first connection would have time to
  // show up.
  std::this_thread::sleep_for(350ms);
  EXPECT_EQ(server.frames().size(), 1u);
  EXPECT_EQ(server.accepted(), 2);
  std::vector<std::string> events;
  // The new client reports only its own connection, with no event left over from the replaced one.
  for (const auto& message : h->network->poll()) events.push_back(message.value("event", ""));
  EXPECT_EQ(events, std::vector<std::string>{"transport_connected"});
}

TEST(Rooms, LeaveSendsLeaveDropsTheClientAndClearsTheMatch) {
  LoopbackServer server;
  AppHarness h(std::nullopt, server.url(), server.url());
  h->state = "online";
  h->activate("create");
  ASSERT_EQ(server.wait_for_frames(1).size(), 1u);
  // What the server's answers would have set by now.
  h->state = "placement";
  h->room_code = "QX7P2";
  h->player = 1;
  h->players = {{1, "Kapitän"}, {2, "Nemo"}};
  h->placement_ships[0] = Ship{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};
  h->selected_ship = 1;
  h->status = "Der Gegner ist bereit.";
  // Leave sends "leave", drops the client and clears every match field.
  h->activate("leave");
  EXPECT_EQ(server.wait_for_frames(2),
            (std::vector<std::string>{R"({"action": "create", "name": "Kapit\u00e4n"})", R"({"action": "leave"})"}));
  // The server sees the connection end, and no connection remains open.
  EXPECT_TRUE(server.wait_until([&] { return server.open_connections() == 0 && server.ended_connections() == 1; }));
  EXPECT_EQ(h->network, nullptr);
  EXPECT_EQ(h->state, "online");
  // The status survives leave. Only the room, player, players, slots and selection are cleared.
  EXPECT_EQ(h->status, "Der Gegner ist bereit.");
  EXPECT_EQ(h->room_code, "");
  EXPECT_EQ(h->player, 0);
  EXPECT_TRUE(h->players.empty());
  for (const auto& slot : h->placement_ships) EXPECT_FALSE(slot.has_value());
  EXPECT_FALSE(h->selected_ship.has_value());
}

TEST(Rooms, LeaveBeforeTheConnectionOpensWritesNothing) {
  // A 200 ms handshake delay lets leave arrive while the connection is still opening.
  LoopbackServer server(LoopbackServer::Options().with_handshake_delay(200ms));
  AppHarness h(std::nullopt, server.url(), server.url());
  h->activate("create");
  ASSERT_TRUE(server.wait_until([&] { return server.accepted() == 1; }));
  h->activate("leave");
  EXPECT_EQ(h->network, nullptr);
  EXPECT_TRUE(server.wait_until([&] { return server.ended_connections() == 1; }));
  // Sleeps past the handshake delay, so neither the held create nor the leave could still be
  // written late.
  std::this_thread::sleep_for(250ms);
  EXPECT_TRUE(server.frames().empty());
  EXPECT_EQ(server.accepted(), 1);
}

TEST(Rooms, CopyPutsTheCodeOnTheClipboardOrShowsIt) {
  AppHarness h;
  h->state = "lobby";
  h->room_code = "QX7P2";
  h->activate("copy");
  EXPECT_EQ(h->status, "Raumcode kopiert.");
  // SDL_GetClipboardText returns a copy allocated by SDL, which must be released with SDL_free.
  char* copied = SDL_GetClipboardText();
  EXPECT_STREQ(copied, "QX7P2");
  SDL_free(copied);

  // A clipboard hook that returns false stands for a failed copy. The status then shows the code
  // so it can be typed by hand, and state and code stay as they were.
  h.clipboard = [](const std::string&) { return false; };
  h->activate("copy");
  EXPECT_EQ(h->status, "Kopieren nicht möglich — Code: QX7P2");
  EXPECT_EQ(h->room_code, "QX7P2");
  EXPECT_EQ(h->state, "lobby");
}

}  // namespace
}  // namespace wz
