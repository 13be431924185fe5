// The real loop: what a frame takes in which order, and how it ends.

#include "app_support/app_harness.h"
#include "network/network_client.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

namespace wz {
namespace {

using namespace std::chrono_literals;
using testing::AppHarness;

// Server events already waiting when a frame starts are applied before that frame takes the window
// events, so a click in it meets the screen that the events made.
TEST(Loop, TakesWindowEventsAfterTheNetworkStep) {
  test::LoopbackServer server;
  AppHarness h(std::nullopt, server.url(), server.url());
  h->state = "online";
  h->activate("create");
  ASSERT_EQ(server.wait_for_frames(1).size(), 1u);
  server.send_to_all(R"({"event": "room_created", "code": "QX7P2", "player": 1})");
  // transport_connected and room_created
  ASSERT_TRUE(server.wait_until([&] { return h->network->queued_events() == 2; }));

  std::vector<std::string> seen_by_input;
  h.window_events = [&] {
    seen_by_input.push_back(h->state);
    return std::vector<WindowEvent>{WindowEvent::quit()};
  };
  EXPECT_EQ(h->run(), GameApp::RunEnd::finished);
  EXPECT_EQ(seen_by_input, std::vector<std::string>{"lobby"});
  ASSERT_NE(h->network, nullptr);
  EXPECT_TRUE(h->network->closing()) << "the loop's end closes the connection";
  EXPECT_TRUE(server.wait_until([&] { return server.ended_connections() == 1; }));
  EXPECT_EQ(server.frames().size(), 1u) << "without leave";
}

}  // namespace
}  // namespace wz
