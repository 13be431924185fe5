/*
 * Checks the menu, rules, tutorial, online and lobby screens by the hit targets each frame
 * registers and by pixels at interior points. It also tests the radar sweep, loader dot and
 * room-code spacing helpers, both directly and as drawn. Each test builds its own AppHarness, sets
 * the state, clock and pointer, renders a frame and reads pixels. The last test renders every
 * screen and a busy battle board with canvas stamping off and then on, and requires the frames to
 * be identical.
 */
#include "app_support/app_harness.h"
#include "ui/screens/loader.h"
#include "ui/screens/radar.h"
#include "ui/screens/room_code.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wz {
namespace {

using testing::AppHarness;

struct Probe {
  Point at;
  Color expected;
  const char* what;
};

struct ScreenCase {
  const char* state;
  std::vector<HitTarget> targets;
  std::vector<Probe> probes;
};

constexpr Color PANEL_FACE_STRONG{8, 31, 51};
constexpr Color CARD_FACE{10, 35, 56};
constexpr Color INPUT_BORDER{61, 103, 122};

// Targets in drawing order with their rectangles, and interior points of every panel, card, disc,
// frame and button (never an anti-aliased edge), at ticks 0 with the pointer off the window.
const std::vector<ScreenCase>& screen_cases() {
  // Built once on first use and shared by both tests that loop over the screens.
  static const std::vector<ScreenCase> cases = {
      {"menu",
       {{{410, 438, 360, 62}, "online"}, {{410, 518, 174, 54}, "rules"}, {{596, 518, 174, 54}, "quit"}},
       {{{420, 450}, CYAN_DARK, "ONLINE SPIELEN face"},
        {{420, 530}, PANEL, "REGELN face"},
        {{606, 530}, PANEL, "BEENDEN face"},
        {{570, 336}, {8, 36, 57}, "radar screen"},
        {{668, 270}, {12, 62, 76}, "wedge just above the sweep at ticks 0"},
        {{590, 286}, CYAN, "hub"},
        {{700, 286}, CYAN, "sweep line"},
        {{644, 254}, {120, 249, 243}, "first blip"},
        {{529, 332}, {120, 249, 243}, "second blip"},
        {{617, 356}, {120, 249, 243}, "third blip"}}},
      {"rules",
       {{{490, 625, 200, 48}, "back"}},
       {{{600, 580}, PANEL_FACE_STRONG, "panel face below the last rule"},
        {{600, 609}, {3, 12, 23}, "panel shadow"},
        {{232, 210}, PANEL_LIGHT, "disc 01"},
        {{232, 315}, PANEL_LIGHT, "disc 02"},
        {{232, 420}, PANEL_LIGHT, "disc 03"},
        {{232, 525}, PANEL_LIGHT, "disc 04"},
        {{500, 635}, PANEL, "ZURÜCK face"}}},
      {"tutorial",
       {{{390, 565, 260, 50}, "tutorial_done"}, {{670, 565, 150, 50}, "back"}},
       {{{110, 300}, PANEL_FACE_STRONG, "panel face left of the cards"},
        {{430, 300}, PANEL_FACE_STRONG, "gap between cards 1 and 2"},
        {{172, 460}, CARD_FACE, "card 1"},
        {{487, 460}, CARD_FACE, "card 2"},
        {{802, 460}, CARD_FACE, "card 3"},
        {{272, 235}, PANEL_LIGHT, "disc 01"},
        {{587, 235}, PANEL_LIGHT, "disc 02"},
        {{902, 235}, PANEL_LIGHT, "disc 03"},
        {{400, 575}, CYAN_DARK, "VERSTANDEN face"},
        {{680, 575}, PANEL, "ZURÜCK face"}}},
      {"online",
       {{{405, 232, 370, 54}, "focus_name"},
        {{405, 316, 370, 56}, "create"},
        {{405, 435, 180, 54}, "focus_code"},
        {{597, 435, 178, 54}, "join"},
        {{475, 526, 230, 44}, "back"}},
       {{{330, 300}, PANEL_FACE_STRONG, "panel face"},
        {{760, 270}, PANEL, "name box fill"},
        {{405, 260}, INPUT_BORDER, "name box border"},
        {{415, 325}, CYAN_DARK, "NEUEN RAUM ERSTELLEN face"},
        {{570, 480}, PANEL, "code box fill"},
        {{406, 470}, INPUT_BORDER, "code box border"},
        {{607, 445}, PANEL, "BEITRETEN face"},
        {{485, 535}, PANEL, "ZURÜCK face"}}},
      {"lobby",
       {{{450, 385, 280, 50}, "copy"}, {{490, 610, 200, 44}, "leave"}},
       {{{340, 400}, PANEL_FACE_STRONG, "panel face"},
        {{375, 250}, {8, 33, 53}, "code frame fill"},
        {{365, 298}, CYAN, "code frame border"},
        {{814, 298}, CYAN, "code frame border, right"},
        {{460, 395}, CYAN_DARK, "CODE KOPIEREN face"},
        {{500, 640}, PANEL, "RAUM VERLASSEN face below the panel"}}},
  };
  return cases;
}

TEST(Screens, TargetsAndPlacedPixels) {
  for (const ScreenCase& c : screen_cases()) {
    SCOPED_TRACE(c.state);
    // A fresh harness for each screen, so no state carries over between cases.
    AppHarness h;
    h->state = c.state;
    // The lobby screen shows this code; other screens ignore it.
    h->room_code = "AB3CD";
    h.frame();
    ASSERT_EQ(h->targets.size(), c.targets.size());
    for (size_t i = 0; i < c.targets.size(); ++i) {
      EXPECT_EQ(h->targets[i].action, c.targets[i].action);
      EXPECT_EQ(h->targets[i].rect, c.targets[i].rect) << c.targets[i].action;
    }
    for (const Probe& p : c.probes) EXPECT_EQ(h.pixel(p.at.x, p.at.y), p.expected) << p.what;
  }
}

TEST(Screens, ClicksBesideTheButtonsDoNothing) {
  for (const ScreenCase& c : screen_cases()) {
    SCOPED_TRACE(c.state);
    AppHarness h;
    h->state = c.state;
    h.frame();
    // Clicks that must leave the state unchanged and the app running.
    for (const Point at : {Point{5, 5}, Point{590, 286}, Point{1100, 700}}) h.click(at);
    EXPECT_EQ(h->state, c.state);
    EXPECT_TRUE(h->running);
  }
}

TEST(Screens, RadarSweepEndIsTruncatedTowardZero) {
  struct Case {
    std::uint32_t ticks;
    Point end;
    Point beyond;   // the next pixel along the sweep, past its end
    Point flank;    // inside the width-3 line only when the end is truncated, not floored
  };
  // The ends sit 115, 114 and −114 px from the hub (590, 286): right at 0 ticks, down at 1728 and
  // left at 3456. Truncating the last offset toward zero gives 476 rather than 475.
  const Case cases[] = {
      {0, {705, 286}, {706, 286}, {705, 287}},
      {1728, {590, 400}, {590, 401}, {591, 400}},
      {3456, {476, 286}, {475, 286}, {476, 287}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    EXPECT_EQ(radar_sweep_end({590, 286}, 115, c.ticks), c.end);
    AppHarness h;
    h.now = c.ticks;
    h.frame();
    // The drawn sweep must reach the computed end, and its flank, but not the pixel beyond it.
    EXPECT_EQ(h.pixel(c.end.x, c.end.y), CYAN);
    EXPECT_EQ(h.pixel(c.flank.x, c.flank.y), CYAN);
    EXPECT_NE(h.pixel(c.beyond.x, c.beyond.y), CYAN);
  }
}

TEST(Screens, RadarKeepsTurningWithTheClockAlone) {
  AppHarness h;
  h.frame();
  EXPECT_EQ(h.pixel(700, 286), CYAN);
  // 1728 ticks turn the sweep from pointing right to pointing down, with no input besides the
  // clock.
  h.now = 1728;
  h.frame();
  EXPECT_NE(h.pixel(700, 286), CYAN) << "the sweep has left the right-hand axis";
  EXPECT_EQ(h.pixel(590, 390), CYAN);
}

TEST(Screens, LoaderDotsAtTicksZero) {
  const Point centers[] = {{612, 498}, {605, 513}, {590, 520}, {575, 513},
                           {568, 498}, {575, 483}, {590, 476}, {605, 483}};
  const Color colors[] = {{6, 28, 29},    {13, 56, 58},    {20, 84, 87},   {27, 112, 116},
                          {34, 140, 145}, {41, 168, 174}, {48, 196, 203}, {55, 224, 232}};
  AppHarness h;
  h->state = "lobby";
  h.frame();
  // At ticks 0 the dots run clockwise from 22 px right of the centre, and their colour grows
  // brighter with the index.
  for (int i = 0; i < LOADER_DOTS; ++i) {
    SCOPED_TRACE(i);
    const LoaderDot dot = loader_dot({590, 498}, i, 0);
    EXPECT_EQ(dot.center, centers[i]);
    EXPECT_EQ(dot.color, colors[i]);
    EXPECT_EQ(h.pixel(centers[i].x, centers[i].y), colors[i]);
  }
  // A quarter turn later dot 0 has moved clockwise from the right to below the centre; 21.99 px
  // truncate to 21.
  EXPECT_EQ(loader_dot({590, 498}, 0, 550).center, (Point{590, 519}));
}

TEST(Screens, RoomCodeIsSpelledWithTwoBlanksBetweenCharacters) {
  // Two blanks go between characters and none at the ends, so five characters give 5 + 2·4 = 13
  // bytes. The "ÄB" case keeps a multi-byte character whole.
  EXPECT_EQ(spaced_room_code("AB3CD"), "A  B  3  C  D");
  EXPECT_EQ(spaced_room_code("AB3CD").size(), 13u);
  EXPECT_EQ(spaced_room_code("ÄB"), "Ä  B");
  EXPECT_EQ(spaced_room_code("X"), "X");
  EXPECT_EQ(spaced_room_code(""), "");

  // On screen the ink of the code spans exactly the spaced string's box, centred on (590, 298).
  AppHarness h;
  h->state = "lobby";
  h->room_code = "AB3CD";
  h.frame();
  const InkBox box = h->font(52, true).measure("A  B  3  C  D");
  const Color frame_fill{8, 33, 53};
  int left = WIDTH, right = -1, top = HEIGHT, bottom = -1;
  // Between the frame's rounded corners, inside its border.
  for (int y = 256; y < 340; ++y) {
    for (int x = 369; x < 811; ++x) {
      if (h.pixel(x, y) == frame_fill) continue;
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  // Centred on 590 means the left edge is 590 minus half the ink width, using integer division.
  EXPECT_EQ(left, 590 - box.width / 2);
  EXPECT_EQ(right - left + 1, box.width);
  EXPECT_EQ(top, 298 - box.height / 2);
  EXPECT_EQ(bottom - top + 1, box.height);
}

TEST(Screens, ActiveFieldShowsCyanBorder) {
  AppHarness h;
  h->state = "online";
  h.frame();
  // Clicking a field's target makes it active. The border pixel at x 405 turns cyan for the active
  // field and takes INPUT_BORDER for the other.
  h.click(h.target("focus_name").center());
  EXPECT_EQ(h.pixel(405, 260), CYAN);
  EXPECT_EQ(h.pixel(405, 470), INPUT_BORDER);
  h.click(h.target("focus_code").center());
  EXPECT_EQ(h.pixel(405, 260), INPUT_BORDER);
  EXPECT_EQ(h.pixel(405, 470), CYAN);
}

TEST(Screens, HoveredButtonsLightUp) {
  AppHarness h;
  // (590, 469) lies inside the ONLINE SPIELEN target {410, 438, 360, 62}. The second pointer,
  // (497, 545), lies inside REGELN {410, 518, 174, 54}.
  h.mouse = {590, 469};
  h.frame();
  EXPECT_EQ(h.pixel(420, 450), (Color{36, 190, 198}));
  h.mouse = {497, 545};
  h.frame();
  EXPECT_EQ(h.pixel(420, 450), CYAN_DARK);
  EXPECT_EQ(h.pixel(420, 530), PANEL_LIGHT);
}

}  // namespace
}  // namespace wz

namespace wz {
namespace {

// Every screen and a busy board come out pixel for pixel the same whether the canvas composites
// its cached stamps or lets Cairo rasterise each shape afresh.
TEST(Screens, StampedFramesEqualCairosFrames) {
  // Reads the whole canvas row by row.
  const auto snapshot = [](AppHarness& h) {
    std::vector<Color> pixels;
    pixels.reserve(static_cast<size_t>(WIDTH) * HEIGHT);
    for (int y = 0; y < HEIGHT; ++y) {
      for (int x = 0; x < WIDTH; ++x) pixels.push_back(h.pixel(x, y));
    }
    return pixels;
  };
  const Marks marks = {{{0, 0}, "hit"}, {{1, 0}, "sunk"}, {{5, 5}, "miss"}, {{9, 9}, "hit"}};
  for (const char* state : {"menu", "rules", "tutorial", "online", "lobby", "battle"}) {
    SCOPED_TRACE(state);
    AppHarness h;
    h->state = state;
    h->room_code = "AB3CD";
    h->status = "Verbindung wird aufgebaut …";
    h->name_input.active = true;
    h.now = 2345;
    h.mouse = {700, 300};
    // Index 0 holds the frame drawn without stamping and index 1 the frame drawn with it.
    std::vector<Color> frames[2];
    const auto draw = [&] {
      h.frame();
      if (std::string(state) == "battle") {
        // A busy board: two ships, one vertical, the four marks, and a highlighted cell list over
        // the vertical ship.
        h->draw_board({80, 202}, {ship_cells({0, 0}, 5, true), ship_cells({2, 4}, 3, false)}, marks, true, false,
                      std::vector<Cell>{{2, 4}, {2, 5}, {2, 6}});
        h->draw_board({650, 202}, {}, marks, false, true);
      }
    };
    for (bool stamping : {false, true}) {
      // The same harness draws both frames, so only the stamping switch differs between them.
      h->canvas().set_stamping(stamping);
      draw();
      // A shape earns its stamp when it comes back, so the second frame is the one drawn from stamps.
      if (stamping) draw();
      frames[stamping ? 1 : 0] = snapshot(h);
    }
    // EXPECT_TRUE on == reports only a failure instead of printing every pixel.
    EXPECT_TRUE(frames[0] == frames[1]);
  }
}

}  // namespace
}  // namespace wz
