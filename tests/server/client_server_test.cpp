// The game's own network client against the game server: both sides of the protocol together.

#include "network/network_client.h"
#include "server_fixture.h"

namespace wz::test {
namespace {

// Events from `client` until one named `name` arrives (transport events on the way are skipped).
std::optional<Message> await_event(NetworkClient& client, const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const Message& m : client.poll()) {
      if (m.value("event", "") == name) return m;
      if (m.value("event", "") == "error" || m.value("event", "") == "transport_error") {
        ADD_FAILURE() << m.dump();
        return std::nullopt;
      }
    }
    std::this_thread::sleep_for(5ms);
  }
  ADD_FAILURE() << "no " << name;
  return std::nullopt;
}

TEST(ClientAndServer, TheGamesClientOpensAndJoinsARoom) {
  GameServer server(test_options());
  server.start();
  const std::string url = "ws://127.0.0.1:" + std::to_string(server.port()) + "/ws";
  NetworkClient creator(url), joiner(url);
  creator.connect();
  creator.send("create", {{"name", "Kapitän"}});
  const std::optional<Message> created = await_event(creator, "room_created");
  ASSERT_TRUE(created);
  joiner.connect();
  joiner.send("join", {{"name", "Gast"}, {"code", (*created)["code"]}});
  ASSERT_TRUE(await_event(joiner, "room_joined"));
  const std::optional<Message> setup = await_event(creator, "game_setup");
  ASSERT_TRUE(setup);
  EXPECT_EQ((*setup)["players"][0]["name"], "Kapitän");
  joiner.send("leave");
  joiner.close();
  const std::optional<Message> left = await_event(creator, "opponent_left");
  ASSERT_TRUE(left);
  creator.close();
  EXPECT_TRUE(eventually([&] { return server.lobby().open_rooms() == 0; }));
}

}  // namespace
}  // namespace wz::test
