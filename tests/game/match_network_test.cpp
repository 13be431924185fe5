// A match survives the network: a captain whose connection breaks, a server that vanishes, and a
// frame that is not JSON all end in the online lobby with the right words, and the next room works.

#include "game/duel_support.h"
#include "network/network_client.h"
#include "support/loopback_server.h"

namespace wz::testing {
namespace {

constexpr const char* CONNECTION_LOST = "Verbindung zum Server getrennt.";

TEST(MatchNetwork, OpponentsConnectionBreaksMidBattle) {
  DuelTable table;
  ASSERT_TRUE(table.ready());
  AppHarness& a = table.a();
  AppHarness& b = table.b();
  table.meet();
  table.start_battle();

  table.tap().cut(1);  // B's connection, without a close handshake
  ASSERT_TRUE(table.play_until([&] { return a->state == "online" && b->state == "online"; }));
  EXPECT_EQ(b->status, CONNECTION_LOST);
  EXPECT_EQ(a->status, "Die Verbindung zu deinem Gegner ist abgebrochen.");
  EXPECT_NE(a->network, nullptr);
  EXPECT_NE(b->network, nullptr);

  // Both can open rooms again at once.
  for (AppHarness* side : {&a, &b}) {
    click_action(*side, "create");
    ASSERT_TRUE(table.play_until([&] { return (*side)->state == "lobby"; }));
    EXPECT_EQ((*side)->player, 1);
  }
}

TEST(MatchNetwork, ServerVanishesMidPlacement) {
  DuelTable table;
  ASSERT_TRUE(table.ready());
  AppHarness& a = table.a();
  AppHarness& b = table.b();
  table.meet();
  click_action(a, "shuffle");
  click_action(a, "ready");

  table.server().kill_hard();
  ASSERT_TRUE(table.play_until([&] { return a->state == "online" && b->state == "online"; }));
  EXPECT_EQ(a->status, CONNECTION_LOST);
  EXPECT_EQ(b->status, CONNECTION_LOST);
  // The lobby stays usable: frames keep coming and its buttons answer.
  a.frame();
  EXPECT_EQ(a.target("create"), (Rect{405, 316, 370, 56}));

  table.restart_server();
  ASSERT_TRUE(table.server().started());
  click_action(a, "create");
  ASSERT_TRUE(table.play_until([&] { return a->state == "lobby"; }));
  EXPECT_EQ(a->status, "Warte auf den zweiten Kapitän …");
}

TEST(MatchNetwork, UnparsableFrameIsShownAndTheMatchGoesOn) {
  test::LoopbackServer server;
  AppHarness a(std::nullopt, server.url(), server.url());
  open_online_lobby(a);
  click_action(a, "create");
  ASSERT_EQ(server.wait_for_frames(1).size(), 1u);
  server.send_to_all(R"({"event": "room_created", "code": "QX7P2", "player": 1})");
  server.send_to_all(R"({"event": "game_setup", "players": [{"number": 1, "name": "Kapitän"}, {"number": 2, "name": "Nemo"}]})");
  ASSERT_TRUE(play_until({&a}, [&] { return a->state == "placement"; }));
  click_action(a, "shuffle");
  const Fleet fleet = a->fleet;

  server.send_to_all("{");
  ASSERT_TRUE(play_until({&a}, [&] { return a->status == "Ungültige Serverantwort."; }));
  EXPECT_EQ(a->state, "placement");
  EXPECT_EQ(a->fleet, fleet);
  EXPECT_EQ(a->room_code, "QX7P2");

  // The connection is still good: the fleet goes out and the battle starts.
  click_action(a, "ready");
  ASSERT_EQ(server.wait_for_frames(2).size(), 2u);
  EXPECT_EQ(server.frames().back(), place_frame(fleet));
  server.send_to_all(R"({"event": "game_started", "turn": 2})");
  ASSERT_TRUE(play_until({&a}, [&] { return a->state == "battle"; }));
  EXPECT_EQ(a->status, "Der Gegner beginnt.");

  // Leaving and the next request both work.
  click_action(a, "leave");
  EXPECT_EQ(a->state, "online");
  ASSERT_EQ(server.wait_for_frames(3).back(), R"({"action": "leave"})");
  click_action(a, "create");
  ASSERT_EQ(server.wait_for_frames(4).back(), R"({"action": "create", "name": "Kapit\u00e4n"})");
  EXPECT_TRUE(server.wait_until([&] { return server.accepted() == 2; }));
}

}  // namespace
}  // namespace wz::testing
