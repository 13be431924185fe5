/*
 * Helpers for end-to-end duels in which two AppHarness instances reach a real server process
 * through a WireTap. play_until steps every app by one 16-tick frame per round until a condition
 * holds or real time runs out. The click helpers draw a frame first so the current screen's
 * targets exist. DuelTable creates the server, the tap and both apps in that order. meet() and
 * start_battle() script the way from the menu to placement and on to battle.
 */
#include "game/duel_support.h"

#include "network/protocol.h"

#include <thread>

namespace wz::testing {

bool play_until(const std::vector<AppHarness*>& apps, const std::function<bool()>& condition,
                std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (AppHarness* app : apps) {
      // 16 ticks per frame, so tick-driven timers advance as the loop runs.
      app->now += 16;
      app->frame();
    }
    // Checked only after every app has run its frame in this round.
    if (condition()) return true;
    // The deadline is real time, not tick time, because the server answers on its own schedule.
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The server answers on its own threads; give them the core instead of spinning.
    std::this_thread::sleep_for(1ms);
  }
}

void click_action(AppHarness& app, const std::string& action) {
  // Clicks meet the previous frame's targets, so an empty frame first registers the rectangles of
  // the current screen.
  app.frame();
  const Rect rect = app.target(action);
  app.click(rect.center());
}

void click_cell(AppHarness& app, Point origin, Cell cell) { app.click(cell_centre(origin, cell)); }

void open_online_lobby(AppHarness& app) {
  click_action(app, "online");
  ASSERT_EQ(app->state, "tutorial");
  click_action(app, "tutorial_done");
  ASSERT_EQ(app->state, "online");
}

void type_into(AppHarness& app, const std::string& focus_action, TextInput& field, const std::string& text) {
  click_action(app, focus_action);
  ASSERT_TRUE(field.active);
  while (!field.value.empty()) app.key(SDLK_BACKSPACE);
  for (size_t pos = 0; pos < text.size();) {
    // One character (a whole UTF-8 sequence) per key press, as SDL reports typed text.
    size_t end = pos + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    // The keycode does not matter; the field takes the text. "Kä" is sent as "K", then as the two
    // bytes of "ä".
    app.key(SDLK_a, text.substr(pos, end - pos));
    pos = end;
  }
  // Return ends the editing, which the assertion below checks.
  app.key(SDLK_RETURN);
  ASSERT_FALSE(field.active);
}

int count_colour(AppHarness& app, Rect area, Color colour) {
  int count = 0;
  for (int y = area.y; y < area.y + area.h; ++y) {
    // Only exact colour matches count.
    for (int x = area.x; x < area.x + area.w; ++x) count += app.pixel(x, y) == colour ? 1 : 0;
  }
  return count;
}

std::string place_frame(const Fleet& fleet) {
  // The place frame a client sends for this fleet.
  return write_message(make_message("place", {{"ships", ships_message(fleet)}}));
}

DuelTable::DuelTable(std::vector<std::string> server_args) : server_args_(std::move(server_args)) {
  server_ = std::make_unique<ServerProcess>(WOGENZORN_SERVER_BINARY, server_args_);
  // When the server did not start, the tap and both apps stay unset.
  if (!server_->started()) return;
  tap_ = std::make_unique<WireTap>(server_->port());
  a_ = std::make_unique<AppHarness>(std::nullopt, tap_->url(), tap_->url());
  b_ = std::make_unique<AppHarness>(std::nullopt, tap_->url(), tap_->url());
}

void DuelTable::restart_server() {
  // The new server takes the same port, so the tap's URL still leads to it.
  const unsigned short port = server_->port();
  // The old process is ended before the new one is made.
  server_.reset();
  server_ = std::make_unique<ServerProcess>(WOGENZORN_SERVER_BINARY, server_args_, port);
}

void DuelTable::meet() {
  open_online_lobby(a());
  open_online_lobby(b());
  click_action(a(), "create");
  ASSERT_TRUE(play_until([&] { return a()->state == "lobby"; }));
  // Five characters, the code field's limit.
  ASSERT_EQ(a()->room_code.size(), 5u);
  // B types the code that A received.
  type_into(b(), "focus_code", b()->code_input, a()->room_code);
  click_action(b(), "join");
  ASSERT_TRUE(play_until([&] { return a()->state == "placement" && b()->state == "placement"; }));
}

void DuelTable::start_battle() {
  for (AppHarness* app : {a_.get(), b_.get()}) {
    click_action(*app, "shuffle");
    click_action(*app, "ready");
    // ready is set locally by the click, before the server answers.
    ASSERT_TRUE((*app)->ready);
  }
  ASSERT_TRUE(play_until([&] { return a()->state == "battle" && b()->state == "battle"; }));
}

}  // namespace wz::testing
