#pragma once
// Whole matches between real applications: two headless GameApps (or one against the computer
// opponent) play through the real game server binary, with a wire tap between them and the server
// that records every message in both directions.

#include "app_support/app_harness.h"
#include "support/server_process.h"
#include "support/wire_tap.h"
#include "ui/screens/board_geometry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wz::testing {

using namespace std::chrono_literals;
using test::ServerProcess;
using test::WireTap;

// Runs frames of every given application until `condition` holds; false after `timeout`.
bool play_until(const std::vector<AppHarness*>& apps, const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = 15s);

// Draws a frame, then releases the left button over the newest target with `action`.
void click_action(AppHarness& app, const std::string& action);
// Releases the left button over cell `cell` of the board at `origin`.
void click_cell(AppHarness& app, Point origin, Cell cell);
// From the main menu through the tutorial to the online lobby.
void open_online_lobby(AppHarness& app);
// Replaces the text of a field of the online lobby by typing, as a player would.
void type_into(AppHarness& app, const std::string& focus_action, TextInput& field, const std::string& text);

// How many pixels of the rectangle have exactly this colour.
int count_colour(AppHarness& app, Rect area, Color colour);

// The wire form of a fleet, as "place" carries it.
std::string place_frame(const Fleet& fleet);

// A server, a wire tap in front of it, and two captains connected through the tap.
class DuelTable {
 public:
  explicit DuelTable(std::vector<std::string> server_args = {});

  ServerProcess& server() { return *server_; }
  WireTap& tap() { return *tap_; }
  AppHarness& a() { return *a_; }
  AppHarness& b() { return *b_; }
  bool ready() const { return server_->started(); }

  bool play_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 15s) {
    return testing::play_until({a_.get(), b_.get()}, condition, timeout);
  }
  // A creates, B joins with the code typed into the lobby; both end on the placement screen.
  void meet();
  // Both fleets random and confirmed; both end on the battle screen.
  void start_battle();

  // Restarts the server on the same port (after it was stopped or killed).
  void restart_server();

 private:
  std::vector<std::string> server_args_;
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<WireTap> tap_;
  std::unique_ptr<AppHarness> a_;
  std::unique_ptr<AppHarness> b_;
};

}  // namespace wz::testing
