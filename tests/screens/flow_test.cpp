#include "app_support/app_harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace wz {
namespace {

using testing::AppHarness;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Clicks the centre of the button that the last frame registered for `action`.
void press(AppHarness& h, const std::string& action) { h.click(h.target(action).center()); }

TEST(Flow, MenuTutorialLobbyRulesAndQuitByClicks) {
  AppHarness h;
  h.frame();
  press(h, "online");
  EXPECT_EQ(h->state, "tutorial");
  EXPECT_FALSE(std::filesystem::exists(h.settings_path()));

  press(h, "tutorial_done");
  EXPECT_EQ(h->state, "online");
  const std::string saved = read_file(h.settings_path());
  EXPECT_EQ(saved, R"({"online_tutorial_seen": true})");
  EXPECT_EQ(saved.size(), 30u);

  press(h, "back");
  EXPECT_EQ(h->state, "menu");
  press(h, "online");
  EXPECT_EQ(h->state, "online") << "the tutorial is not shown twice";
  press(h, "back");

  press(h, "rules");
  EXPECT_EQ(h->state, "rules");
  h.key(SDLK_ESCAPE);
  EXPECT_EQ(h->state, "menu");

  press(h, "quit");
  EXPECT_FALSE(h->running);

  // After a restart with the file written, "ONLINE SPIELEN" leads straight to the lobby.
  AppHarness again(saved);
  again.frame();
  press(again, "online");
  EXPECT_EQ(again->state, "online");
}

TEST(Flow, RulesButtonReturnsToTheMenu) {
  AppHarness h;
  h.frame();
  press(h, "rules");
  press(h, "back");
  EXPECT_EQ(h->state, "menu");
  EXPECT_TRUE(h->running);
}

}  // namespace
}  // namespace wz
