/*
 * Builds a GameApp whose clock, pointer, clipboard, fleet generator and window-event source all
 * call back into the harness, so tests steer them by setting public fields. The lambdas capture
 * this. app_ is declared last, so it is destroyed before the temporary home. Frames run directly
 * through run_frame rather than through the app's own loop.
 */
#include "app_support/app_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

namespace wz::testing {

AppHarness::AppHarness(std::optional<std::string> settings_text, std::string server_url, std::string lan_server_url) {
  // The 0 keeps any SDL_VIDEODRIVER already set in the environment.
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  // The settings_test tests rely on the "Library" folder being the first step under the home.
  settings_path_ = home_.path() / "Library" / "Application Support" / "Wogen Zorn" / "settings.json";
  if (settings_text) {
    // Folders and file exist only when text is given.
    std::filesystem::create_directories(settings_path_.parent_path());
    std::ofstream(settings_path_, std::ios::binary) << *settings_text;
  }
  AppConfig config;
  config.server_url = std::move(server_url);
  config.lan_server_url = std::move(lan_server_url);
  config.settings_path = settings_path_;
  config.ticks = [this] { return now; };
  config.pointer = [this] { return mouse; };
  // Each hook is checked when it is called, so tests may set or clear it after construction.
  config.clipboard = [this](const std::string& text) { return clipboard ? clipboard(text) : system_clipboard(text); };
  config.random_fleet = [this] { return random_fleet ? random_fleet() : wz::random_fleet(); };
  config.window_events = [this] { return window_events ? window_events() : std::vector<WindowEvent>{}; };
  app_ = std::make_unique<GameApp>(std::move(config));
}

void AppHarness::frame(const std::vector<WindowEvent>& events) { app_->run_frame(events); }

void AppHarness::click(Point at, int button) { frame({WindowEvent::mouse_release(button, at)}); }

void AppHarness::key(SDL_Keycode key, std::string text) { frame({WindowEvent::key_press(key, std::move(text))}); }

Color AppHarness::pixel(int x, int y) const { return read_pixel(app_->screen, x, y); }

std::vector<std::string> AppHarness::target_actions() const {
  std::vector<std::string> actions;
  for (const HitTarget& t : app_->targets) actions.push_back(t.action);
  return actions;
}

Rect AppHarness::target(const std::string& action) const {
  // Searched from the back, so the newest target with the action wins, matching how clicks
  // resolve.
  for (auto it = app_->targets.rbegin(); it != app_->targets.rend(); ++it) {
    if (it->action == action) return it->rect;
  }
  // Records a failure but lets the test continue with an empty rectangle.
  ADD_FAILURE() << "no target with action " << action;
  return {};
}

}  // namespace wz::testing

namespace wz {
// Colours print as (r, g, b) in assertion messages.
void PrintTo(const Color& c, std::ostream* os) { *os << "(" << int{c.r} << ", " << int{c.g} << ", " << int{c.b} << ")"; }
}  // namespace wz
