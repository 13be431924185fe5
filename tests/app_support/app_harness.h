#pragma once
// Drives a real GameApp without a screen: SDL's dummy video driver, a settings file in a fresh
// temporary folder, and a tick clock and pointer that the test sets by hand.

#include "main/game_app.h"
#include "support/temp_dir.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace wz {
void PrintTo(const Color& color, std::ostream* os);
}  // namespace wz

namespace wz::testing {

using TempDir = wz::test::TempDir;

class AppHarness {
 public:
  // `settings_text`, when given, is written to the settings file before the app starts.
  explicit AppHarness(std::optional<std::string> settings_text = std::nullopt,
                      std::string server_url = "ws://127.0.0.1:9/ws", std::string lan_server_url = "ws://127.0.0.1:9/ws");

  GameApp& app() { return *app_; }
  GameApp* operator->() { return app_.get(); }
  const std::filesystem::path& settings_path() const { return settings_path_; }
  const std::filesystem::path& home() const { return home_.path(); }

  // One frame with these events, as the loop would run it.
  void frame(const std::vector<WindowEvent>& events = {});
  // A left-button release at `at` handled in one frame.
  void click(Point at, int button = 1);
  void key(SDL_Keycode key, std::string text = {});

  Color pixel(int x, int y) const;
  std::vector<std::string> target_actions() const;
  // The rectangle of the newest target with this action; fails the test when there is none.
  Rect target(const std::string& action) const;

  std::uint32_t now = 0;
  Point mouse{-1, -1};
  // Stands in for the system clipboard while set; empty means SDL's (the dummy driver keeps one).
  std::function<bool(const std::string&)> clipboard;
  // Stands in for the random fleet generator while set.
  std::function<Fleet()> random_fleet;
  // What `GameApp::run` takes as each frame's window events while set; nothing otherwise.
  std::function<std::vector<WindowEvent>()> window_events;

 private:
  TempDir home_;
  std::filesystem::path settings_path_;
  std::unique_ptr<GameApp> app_;
};

}  // namespace wz::testing
