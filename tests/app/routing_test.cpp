#include "app_support/app_harness.h"

#include <gtest/gtest.h>

namespace wz {
namespace {

using testing::AppHarness;

// Escape on each screen: the menu ends the program, the pre-room screens go back to the menu, and
// in a room it leaves exactly like "leave" does.
TEST(Routing, EscapeOnEveryScreen) {
  struct Case {
    const char* state;
    const char* after;
    bool still_running;
  };
  const Case cases[] = {
      {"menu", "menu", false},    {"rules", "menu", true},     {"online", "menu", true}, {"tutorial", "menu", true},
      {"lobby", "online", true},  {"placement", "online", true}, {"battle", "online", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    AppHarness h;
    h->state = c.state;
    h->room_code = "AB3CD";
    h->player = 2;
    h->status = "Raumcode kopiert.";
    h.key(SDLK_ESCAPE);
    EXPECT_EQ(h->state, c.after);
    EXPECT_EQ(h->running, c.still_running);
    const bool left_room = std::string(c.after) == "online";
    EXPECT_EQ(h->room_code, left_room ? "" : "AB3CD");
    EXPECT_EQ(h->player, left_room ? 0 : 2);
    EXPECT_EQ(h->status, "Raumcode kopiert.") << "no screen change clears the last message";
  }
}

TEST(Routing, ClicksResolveAgainstThePreviousFramesTargetsNewestFirst) {
  AppHarness h;
  // Before the first frame nothing is registered, so a click lands nowhere.
  h.frame({WindowEvent::mouse_release(1, {10, 10})});
  EXPECT_EQ(h->state, "menu");
  EXPECT_TRUE(h->running);

  // Overlapping targets: the one drawn later lies on top and wins.
  h->targets = {{{0, 0, 100, 100}, "quit"}, {{50, 50, 100, 100}, "rules"}};
  h->handle_event(WindowEvent::mouse_release(1, {60, 60}));
  EXPECT_EQ(h->state, "rules");
  EXPECT_TRUE(h->running);
  // Outside the later one, the earlier one is hit; the right and bottom edges are outside.
  h->handle_event(WindowEvent::mouse_release(1, {150, 60}));
  EXPECT_TRUE(h->running);
  h->handle_event(WindowEvent::mouse_release(1, {10, 10}));
  EXPECT_FALSE(h->running);
}

TEST(Routing, EventsOfOneFrameMeetTheTargetsOfTheFrameBefore) {
  AppHarness h;
  h->online_tutorial_seen = true;
  h.frame();
  h->targets = {{{0, 0, 50, 50}, "online"}, {{200, 0, 50, 50}, "rules"}};
  // The first click changes the screen; the second still meets the old list, not the new screen's.
  h.frame({WindowEvent::mouse_release(1, {10, 10}), WindowEvent::mouse_release(1, {210, 10})});
  EXPECT_EQ(h->state, "rules");
}

TEST(Routing, OnlyLeftButtonReleasesClick) {
  AppHarness h;
  h->targets = {{{0, 0, 100, 100}, "rules"}};
  for (const WindowEvent& e : {WindowEvent::mouse_press(1, {10, 10}), WindowEvent::mouse_release(3, {10, 10}),
                               WindowEvent::mouse_release(2, {10, 10}), WindowEvent{}}) {
    h->handle_event(e);
  }
  EXPECT_EQ(h->state, "menu");
  h->handle_event(WindowEvent::mouse_release(1, {10, 10}));
  EXPECT_EQ(h->state, "rules");
}

TEST(Routing, CloseRequestStopsOnlyAfterTheRestOfTheFrame) {
  AppHarness h;
  h->targets = {{{0, 0, 100, 100}, "rules"}};
  h.frame({WindowEvent::quit(), WindowEvent::mouse_release(1, {10, 10})});
  EXPECT_FALSE(h->running);
  EXPECT_EQ(h->state, "rules");
}

TEST(Routing, KeysReachTheActiveFieldFirstThenTheShortcuts) {
  AppHarness h;
  h->state = "online";
  h->activate("focus_name");
  h.key(SDLK_a, "a");
  EXPECT_EQ(h->name_input.value, "Kapitäna");
  // Escape both ends the editing and goes back to the menu.
  h.key(SDLK_ESCAPE);
  EXPECT_FALSE(h->name_input.active);
  EXPECT_EQ(h->state, "menu");
  // A field keeps its focus across screens until Return, Tab or Escape.
  h->activate("focus_code");
  h->state = "rules";
  h.key(SDLK_x, "x");
  EXPECT_EQ(h->code_input.value, "X");
  EXPECT_EQ(h->name_input.value, "Kapitäna");
}

TEST(Actions, TableEffects) {
  AppHarness h;
  h->status = "Verbindung zum Server getrennt.";
  h->activate("rules");
  EXPECT_EQ(h->state, "rules");
  h->activate("back");
  EXPECT_EQ(h->status, "Verbindung zum Server getrennt.") << "only online and tutorial_done clear it";
  h->activate("online");
  EXPECT_EQ(h->state, "tutorial");
  EXPECT_EQ(h->status, "");
  h->activate("back");
  EXPECT_EQ(h->state, "menu");
  for (const char* unknown : {"no_such_action", "select_ship:9", "select_ship:", "ONLINE"}) h->activate(unknown);
  EXPECT_EQ(h->state, "menu");
  h->status = "x";
  h->activate("tutorial_done");
  EXPECT_EQ(h->state, "online");
  EXPECT_EQ(h->status, "");
  EXPECT_TRUE(h->online_tutorial_seen);
  h->activate("back");
  h->activate("online");
  EXPECT_EQ(h->state, "online") << "the tutorial is shown once";
  h->activate("focus_code");
  EXPECT_TRUE(h->code_input.active);
  EXPECT_FALSE(h->name_input.active);
  h->activate("focus_name");
  EXPECT_TRUE(h->name_input.active);
  EXPECT_FALSE(h->code_input.active);
  h->activate("quit");
  EXPECT_FALSE(h->running);
}

TEST(GameApp, StartValues) {
  AppHarness h;
  EXPECT_EQ(h->state, "menu");
  EXPECT_TRUE(h->running);
  EXPECT_TRUE(h->targets.empty());
  EXPECT_EQ(h->name_input.value, "Kapitän");
  EXPECT_EQ(h->name_input.limit, 18);
  EXPECT_FALSE(h->name_input.uppercase);
  EXPECT_EQ(h->code_input.value, "");
  EXPECT_EQ(h->code_input.limit, 5);
  EXPECT_TRUE(h->code_input.uppercase);
  EXPECT_FALSE(h->name_input.active || h->code_input.active);
  EXPECT_EQ(h->network, nullptr);
  EXPECT_EQ(h->status, "");
  EXPECT_EQ(h->player, 0);
  EXPECT_EQ(h->placement_ships.size(), 5u);
  EXPECT_FALSE(h->selected_ship.has_value());
  EXPECT_TRUE(h->placement_horizontal);
  EXPECT_FALSE(h->turn.has_value() || h->winner.has_value() || h->scan_info.has_value());
  EXPECT_EQ(h->screen->w, WIDTH);
  EXPECT_EQ(h->screen->h, HEIGHT);
  EXPECT_EQ(h->font_paths.size(), 2u);
}

}  // namespace
}  // namespace wz
