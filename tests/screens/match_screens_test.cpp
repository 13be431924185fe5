/*
 * Tests the placement and battle screens and the shot and hydrophone animations by rendering
 * frames through AppHarness and comparing pixels. The MatchScreens fixture grabs rectangles of the
 * rendered canvas and builds a reference for them: it switches the app to the "none" state,
 * renders a frame at the same ticks and pointer, draws only the widgets a test names, grabs the
 * same rectangles and then restores the state. Hit targets registered by a frame are checked in
 * drawing order, and single-pixel probes check button faces, outlines and animation rings at known
 * offsets. Animation tests call draw_effects and draw_hydrophon_overlay on a blackened canvas with
 * the harness clock set, so what is drawn and what expires depends only on now minus the start
 * tick.
 */
#include "app_support/app_harness.h"
#include "ui/screens/board_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wz {
namespace {

using testing::AppHarness;

constexpr Color BLACK{0, 0, 0};
// Face of a disabled button. The tests probe it six pixels inside the left edge, where no label
// ink reaches.
constexpr Color DISABLED_FACE{23, 45, 61};
constexpr Color HOVER{29, 104, 124};
constexpr Color HOVER_SONAR{76, 88, 78};
constexpr Rect CONTROLS_PANEL{805, 150, 310, 505};
constexpr Rect OWN_PANEL{45, 132, 485, 512};
constexpr Rect ENEMY_PANEL{615, 132, 485, 512};

// A legal fleet, one ship every other row from the left edge, in FLEET order.
Fleet row_fleet() {
  Fleet ships;
  // Ship i starts at column 0 of row 2·i and lies horizontally, so each ship has its own even row
  // with an empty row between. For example, ship 1 covers (0, 2) to (3, 2) and ship 0 covers (0,
  // 0) to (4, 0).
  for (size_t i = 0; i < FLEET.size(); ++i) ships.push_back(ship_cells({0, 2 * static_cast<int>(i)}, FLEET[i], true));
  return ships;
}

// Pixels of one area, row by row.
using Pixels = std::vector<Color>;

// Each test gets one harness. grab and reference both read its canvas, so their order matters.
struct MatchScreens : ::testing::Test {
  AppHarness h;

  // Areas are appended in the order given, each row by row, so two grabs compare equal only when
  // every area matches in the same order.
  Pixels grab(const std::vector<Rect>& areas) const {
    Pixels pixels;
    for (const Rect& area : areas) {
      for (int y = area.y; y < area.y + area.h; ++y) {
        for (int x = area.x; x < area.x + area.w; ++x) pixels.push_back(h.pixel(x, y));
      }
    }
    return pixels;
  }
  Pixels grab(Rect area) const { return grab(std::vector<Rect>{area}); }

  // The same areas of a frame at the same ticks and pointer that shows only the backdrop and the
  // water, with `draw` on top: what the screen must show there if it drew just those pieces.
  Pixels reference(const std::vector<Rect>& areas, const std::function<void()>& draw) {
    // The state is saved and put back so the test can go on with the real screen. This call
    // renders a new frame over the canvas, so the real frame's pixels must be grabbed before
    // reference is called.
    const std::string shown = h->state;
    h->state = "none";
    h.frame();
    // draw runs after the frame so its widgets lie on top of the backdrop just rendered.
    draw();
    Pixels pixels = grab(areas);
    h->state = shown;
    return pixels;
  }
  Pixels reference(Rect area, const std::function<void()>& draw) { return reference(std::vector<Rect>{area}, draw); }

  // Blackens the whole canvas so animation probes that expect BLACK see only what the effect
  // itself drew.
  void clear() { h->canvas().fill_rect({0, 0, WIDTH, HEIGHT}, BLACK); }
  Color at(Point p) const { return h.pixel(p.x, p.y); }
};

// ---- placement screen ----------------------------------------------------------------------

struct ButtonSpec {
  Rect rect;
  std::string label;
  std::string action;
  // A disabled button takes DISABLED_FACE even when accented; otherwise accent gives CYAN_DARK and
  // anything else gives PANEL.
  bool accent;
  bool disabled;
  int font_size;
};

struct PlacementCase {
  const char* name;
  // Runs after the test has reset the placement state, so it only sets what differs from those
  // defaults.
  std::function<void(GameApp&)> setup;
  std::vector<ButtonSpec> buttons;  // in drawing order
  // True when the waiting notice replaces the two hint lines below the buttons.
  bool waiting_notice;
  bool preview_at_5_5;              // the pointer rests on cell (5, 5)
  std::vector<Cell> outlined;       // cells with the yellow selection outline
};

// Builds nine buttons in drawing order: five ship slots 45 px apart from y 205, then rotate,
// shuffle, confirm and leave. For example, slot 2 is {830, 295, 260, 36} with action
// "select_ship:2". ready disables every button but leave. The confirm button is accented only when
// complete and is disabled while ready or incomplete.
std::vector<ButtonSpec> placement_buttons(std::array<const char*, 5> suffixes, std::optional<int> accented,
                                          const char* direction, bool ready, bool complete) {
  std::vector<ButtonSpec> buttons;
  for (int i = 0; i < 5; ++i) {
    // Comparing the optional accented with i is false for every slot when it holds no value, so
    // nothing is accented.
    buttons.push_back({{830, 205 + 45 * i, 260, 36},
                       std::string(SHIP_NAMES[static_cast<size_t>(i)]) + " · " + suffixes[static_cast<size_t>(i)],
                       "select_ship:" + std::to_string(i), accented == i, ready, 13});
  }
  buttons.push_back({{830, 438, 260, 42}, std::string("DREHEN · ") + direction, "rotate", false, ready, 14});
  buttons.push_back({{830, 492, 125, 42}, "ZUFALL", "shuffle", false, ready, 14});
  buttons.push_back({{965, 492, 125, 42}, "BESTÄTIGEN", "ready", complete, ready || !complete, 13});
  // Leave is never disabled, so once ready it is the only hit target.
  buttons.push_back({{855, 608, 210, 36}, "RAUM VERLASSEN", "leave", false, false, 14});
  return buttons;
}

// Puts the row fleet into fleet and also into every placement slot, so each slot label reads
// GESETZT.
void place_all(GameApp& app) {
  app.fleet = row_fleet();
  for (size_t i = 0; i < app.fleet.size(); ++i) app.placement_ships[i] = app.fleet[i];
}

// Built once on first use and shared by every run of the placement test.
const std::vector<PlacementCase>& placement_cases() {
  static const std::vector<PlacementCase> cases = {
      {"on entry: slot 0 selected, all empty, horizontal",
       [](GameApp& app) { app.selected_ship = 0; },
       placement_buttons({"5 FELDER", "4 FELDER", "3 FELDER", "3 FELDER", "2 FELDER"}, 0, "WAAGERECHT", false, false),
       false, true, {}},
      {"four placed, the last slot selected, vertical",
       [](GameApp& app) {
         place_all(app);
         // The last ship is removed from both its slot and the fleet, so slots 0 to 3 read GESETZT
         // and slot 4 still shows its size.
         app.placement_ships[4].reset();
         app.fleet.pop_back();
         app.selected_ship = 4;
         app.placement_horizontal = false;
       },
       placement_buttons({"GESETZT", "GESETZT", "GESETZT", "GESETZT", "2 FELDER"}, 4, "SENKRECHT", false, false),
       false, true, {}},
      {"after a random fleet: nothing selected",
       [](GameApp& app) {
         place_all(app);
         // With no ship selected, the pointer on (5, 5) draws no preview and no ship is outlined.
         app.selected_ship.reset();
       },
       placement_buttons({"GESETZT", "GESETZT", "GESETZT", "GESETZT", "GESETZT"}, std::nullopt, "WAAGERECHT", false,
                         true),
       false, false, {}},
      {"complete, a placed ship selected",
       [](GameApp& app) {
         place_all(app);
         // Ship 1 lies on row 2 from column 0 to 3, so the case probes the outline at its first
         // and last cells.
         app.selected_ship = 1;
       },
       placement_buttons({"GESETZT", "GESETZT", "GESETZT", "GESETZT", "GESETZT"}, 1, "WAAGERECHT", false, true),
       false, true, {{0, 2}, {3, 2}}},
      {"confirmed: only leaving is live, the selected ship keeps its outline",
       [](GameApp& app) {
         place_all(app);
         app.selected_ship = 2;
         // Once ready, the preview at (5, 5) disappears and the waiting notice replaces the hints.
         // Ship 2's outline still spans (0, 4) to (2, 4).
         app.ready = true;
       },
       placement_buttons({"GESETZT", "GESETZT", "GESETZT", "GESETZT", "GESETZT"}, 2, "WAAGERECHT", true, true),
       true, false, {{0, 4}, {2, 4}}},
  };
  return cases;
}

TEST_F(MatchScreens, PlacementButtonsTargetsTextsAndBoard) {
  const Point o = PLACEMENT_BOARD_ORIGIN;
  // Covers the two hint lines or the waiting notice under the buttons.
  const Rect texts_area{820, 540, 280, 60};
  for (const PlacementCase& c : placement_cases()) {
    SCOPED_TRACE(c.name);
    // The harness is shared by every case, so each case first restores the same placement defaults
    // before its setup runs.
    h->state = "placement";
    h->fleet.clear();
    for (auto& slot : h->placement_ships) slot.reset();
    h->selected_ship.reset();
    h->placement_horizontal = true;
    h->ready = false;
    c.setup(h.app());
    h.mouse = cell_centre(o, {5, 5});
    h.frame();

    // Disabled buttons register no hit target, so the expected targets are the live buttons in
    // drawing order.
    std::vector<HitTarget> live;
    for (const ButtonSpec& b : c.buttons) {
      if (!b.disabled) live.push_back({b.rect, b.action});
    }
    ASSERT_EQ(h->targets.size(), live.size());
    for (size_t i = 0; i < live.size(); ++i) {
      EXPECT_EQ(h->targets[i].action, live[i].action);
      EXPECT_EQ(h->targets[i].rect, live[i].rect) << live[i].action;
    }

    // Faces by scheme, left of every label.
    for (const ButtonSpec& b : c.buttons) {
      const Color face = b.disabled ? DISABLED_FACE : b.accent ? CYAN_DARK : PANEL;
      EXPECT_EQ(h.pixel(b.rect.x + 6, b.rect.y + b.rect.h / 2), face) << b.label;
    }

    // The selection outline's left edge on the board, and the preview's at cell (5, 5).
    for (const Cell& cell : c.outlined) {
      EXPECT_EQ(h.pixel(o.x + CELL * cell.x + 2, o.y + CELL * cell.y + 20), YELLOW) << cell.x << "," << cell.y;
    }
    if (c.outlined.empty()) {
      // Every ship starts at column 0, so checking that column on every row rules out a stray
      // outline around any ship.
      for (int y = 0; y < BOARD_SIZE; ++y) EXPECT_NE(h.pixel(o.x + 2, o.y + CELL * y + 20), YELLOW) << "row " << y;
    }
    // The same probe inside cell (5, 5) must be cyan exactly when a preview is expected there.
    EXPECT_EQ(h.pixel(o.x + CELL * 5 + 2, o.y + CELL * 5 + 20) == CYAN, c.preview_at_5_5);

    // Every button and the texts below them, against the widgets drawn on their own.
    std::vector<Rect> areas = {texts_area};
    for (const ButtonSpec& b : c.buttons) areas.push_back(b.rect);
    const Pixels shown = grab(areas);
    // EXPECT_TRUE on == reports only the message below instead of printing both pixel vectors.
    EXPECT_TRUE(shown == reference(areas, [&] {
                  // The controls panel is drawn first so the compared areas carry the same panel
                  // under the buttons.
                  h->glass_panel(CONTROLS_PANEL);
                  for (const ButtonSpec& b : c.buttons) {
                    h->button(b.rect, b.label, b.action, b.accent, b.disabled, b.font_size);
                  }
                  if (c.waiting_notice) {
                    h->text("BEREIT — WARTE AUF GEGNER", {960, 565}, 14, CYAN, true, true);
                  } else {
                    h->text("Schiff wählen → Feld anklicken", {960, 558}, 13, MUTED, false, true);
                    h->text("R oder Rechtsklick dreht", {960, 580}, 13, MUTED, false, true);
                  }
                }))
        << "a label, a colour scheme or the texts below the buttons differ";
  }
}

TEST_F(MatchScreens, PlacementTitleAndBoardCaption) {
  h->state = "placement";
  h->selected_ship = 0;
  h.frame();
  const Rect caption{360, 152, 120, 24};
  const Rect subtitle{400, 108, 380, 22};
  const Pixels shown_caption = grab(caption);
  const Pixels shown_subtitle = grab(subtitle);
  EXPECT_EQ(shown_caption, reference(caption, [&] {
              h->glass_panel({315, 150, 485, 505}, true);
              h->text("DEIN MEER", {374, 158}, 15, CYAN, true);
            }));
  EXPECT_EQ(shown_subtitle, reference(subtitle, [&] { h->title("FLOTTENPLANUNG"); }));
}

// ---- battle screen -------------------------------------------------------------------------

struct BattleCase {
  const char* name;
  // The player whose turn it is; empty before any turn is set.
  std::optional<int> turn;
  std::optional<int> winner;
  int shots_fired;
  bool sonar_used;
  bool sonar_mode;
  const char* banner;
  Color banner_color;
  const char* readiness;
  // Whether the hydrophone button is enabled and registers a "sonar" target.
  bool sonar_live;
  bool hover;  // the enemy sea lights up under the pointer
};

// Player 1 holds the row fleet, with a hit and a miss on its own board and a miss and a sunk mark
// on the enemy board. Each test then sets the turn, winner and counters.
void start_battle(GameApp& app) {
  app.state = "battle";
  app.player = 1;
  app.players = {{1, "Kapitän"}, {2, "Möwe"}};
  app.room_code = "AB3CD";
  app.fleet = row_fleet();
  app.own_marks = {{{0, 0}, "hit"}, {{5, 5}, "miss"}};
  app.enemy_marks = {{{1, 1}, "miss"}, {{2, 2}, "sunk"}};
}

TEST_F(MatchScreens, BattleBannerReadinessHydrophoneAndHover) {
  // The expected banner is GEWONNEN or VERLOREN once there is a winner; otherwise it is DEIN ZUG
  // on the own turn and GEGNER AM ZUG for any other turn, including none. Readiness counts down
  // NOCH 3−n SCHÜSSE below three shots, reads BEREIT from three on, and reads VERBRAUCHT once the
  // hydrophone is used. The hydrophone is live only on the own turn, with at least three shots,
  // unused, and with no winner.
  const BattleCase cases[] = {
      {"own turn, no shots yet", 1, std::nullopt, 0, false, false, "DEIN ZUG", CYAN, "NOCH 3 SCHÜSSE", false, true},
      {"own turn, one shot", 1, std::nullopt, 1, false, false, "DEIN ZUG", CYAN, "NOCH 2 SCHÜSSE", false, true},
      {"own turn, two shots", 1, std::nullopt, 2, false, false, "DEIN ZUG", CYAN, "NOCH 1 SCHÜSSE", false, true},
      {"own turn, three shots", 1, std::nullopt, 3, false, false, "DEIN ZUG", CYAN, "BEREIT", true, true},
      {"hydrophone armed", 1, std::nullopt, 4, false, true, "DEIN ZUG", CYAN, "BEREIT", true, true},
      {"opponent's turn", 2, std::nullopt, 3, false, false, "GEGNER AM ZUG", YELLOW, "BEREIT", false, false},
      {"no turn yet", std::nullopt, std::nullopt, 0, false, false, "GEGNER AM ZUG", YELLOW, "NOCH 3 SCHÜSSE", false,
       false},
      {"hydrophone used", 1, std::nullopt, 5, true, false, "DEIN ZUG", CYAN, "VERBRAUCHT", false, true},
      {"won", 1, 1, 9, false, false, "GEWONNEN", CYAN, "BEREIT", false, false},
      {"lost", 2, 2, 2, false, false, "VERLOREN", CORAL, "NOCH 1 SCHÜSSE", false, false},
  };
  const Rect banner_area{300, 80, 580, 42};
  const Rect controls_area{640, 652, 470, 60};
  const Rect hydrophone{650, 652, 215, 54};
  const Rect leave{950, 652, 150, 44};
  // A point inside enemy cell (5, 5), with the enemy board drawn from (650, 202).
  const Point hovered{650 + CELL * 5 + 20, 202 + CELL * 5 + 30};
  for (const BattleCase& c : cases) {
    SCOPED_TRACE(c.name);
    start_battle(h.app());
    h->turn = c.turn;
    h->winner = c.winner;
    h->shots_fired = c.shots_fired;
    h->sonar_used = c.sonar_used;
    h->sonar_mode = c.sonar_mode;
    h.mouse = hovered;
    h.frame();

    std::vector<std::string> actions = {"leave"};
    // The hydrophone button is drawn before the leave button, so its target comes first when it is
    // live.
    if (c.sonar_live) actions.insert(actions.begin(), "sonar");
    EXPECT_EQ(h.target_actions(), actions);
    if (c.sonar_live) {
      EXPECT_EQ(h.target("sonar"), hydrophone);
    }
    EXPECT_EQ(h.target("leave"), leave);
    // Six pixels into the hydrophone button and half-way down its 54 px height (650 + 6, 652 +
    // 27).
    EXPECT_EQ(h.pixel(656, 679), !c.sonar_live ? DISABLED_FACE : c.sonar_mode ? CYAN_DARK : PANEL);

    const Color tile = at(hovered);
    if (c.hover) {
      // An armed hydrophone tints the hovered tile with its own colour.
      EXPECT_EQ(tile, c.sonar_mode ? HOVER_SONAR : HOVER);
    } else {
      EXPECT_NE(tile, HOVER);
      EXPECT_NE(tile, HOVER_SONAR);
    }

    const Pixels banner = grab(banner_area);
    const Pixels controls = grab(controls_area);
    EXPECT_EQ(banner, reference(banner_area, [&] { h->text(c.banner, {590, 99}, 25, c.banner_color, true, true); }));
    EXPECT_EQ(controls, reference(controls_area, [&] {
                // While armed, the button reads ABBRECHEN and is accented.
                h->button(hydrophone, c.sonar_mode ? "ABBRECHEN" : "HYDROPHON", "sonar", c.sonar_mode, !c.sonar_live);
                h->text(c.readiness, {900, 671}, 12, MUTED, true, true);
                h->button(leave, "VERLASSEN", "leave");
              }));
  }
}

TEST_F(MatchScreens, CaptionsNameEachSideUpperCasedInFull) {
  struct Case {
    int player;
    std::map<int, std::string> players;
    const char* own;
    const char* enemy;
  };
  // The own caption falls back to DU and the enemy caption to GEGNER when the player map lacks
  // that number, while an empty name stays empty. ß upper-cases to SS.
  const Case cases[] = {
      {1, {{1, "Roß"}, {2, "Jörg"}}, "ROSS — EIGENE FLOTTE", "JÖRG — ZIELGEBIET"},
      {2, {{1, "Roß"}, {2, "Jörg"}}, "JÖRG — EIGENE FLOTTE", "ROSS — ZIELGEBIET"},
      {2, {{1, "Roß"}}, "DU — EIGENE FLOTTE", "ROSS — ZIELGEBIET"},
      {1, {{1, ""}}, " — EIGENE FLOTTE", "GEGNER — ZIELGEBIET"},
  };
  const Rect own_area{70, 150, 450, 26};
  const Rect enemy_area{640, 150, 450, 26};
  const Rect header_area{30, 20, 1140, 40};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.own);
    start_battle(h.app());
    h->player = c.player;
    h->players = c.players;
    h.frame();
    const Pixels own = grab(own_area);
    const Pixels enemy = grab(enemy_area);
    const Pixels header = grab(header_area);
    EXPECT_EQ(own, reference(own_area, [&] {
                h->glass_panel(OWN_PANEL, true);
                h->text(c.own, {78, 158}, 14, MUTED, true);
              }));
    EXPECT_EQ(enemy, reference(enemy_area, [&] {
                h->glass_panel(ENEMY_PANEL, true);
                h->text(c.enemy, {648, 158}, 14, MUTED, true);
              }));
    // The title and room code at the top are compared in the same frames.
    EXPECT_EQ(header, reference(header_area, [&] {
                h->text("WOGEN ZORN", {40, 28}, 26, WHITE, true);
                h->text("AB3CD", {1040, 31}, 18, CYAN, true);
              }));
  }
}

TEST_F(MatchScreens, BoardsShowTheOwnFleetAndOnlyTheMarksOfTheEnemySea) {
  start_battle(h.app());
  // With the opponent to move, the battle cases expect no hover on the enemy sea.
  h->turn = 2;
  h.frame();
  // A hull on the own board at (0, 0)-(4, 0); the own hit at (0, 0) lies over it.
  EXPECT_EQ(h.pixel(OWN_BOARD_ORIGIN.x + CELL * 2 + 10, OWN_BOARD_ORIGIN.y + 25), SHIP);
  EXPECT_EQ(h.pixel(OWN_BOARD_ORIGIN.x + 20, OWN_BOARD_ORIGIN.y + 20 - 14), CORAL);
  // The enemy sea hides ships: the same cells show water; the sunk mark is yellow.
  const Color water = h.pixel(ENEMY_BOARD_ORIGIN.x + CELL * 2 + 10, ENEMY_BOARD_ORIGIN.y + 25);
  EXPECT_NE(water, SHIP);
  // Enemy cell (2, 2) carries the sunk mark and is probed at the same offset as the own hit.
  EXPECT_EQ(h.pixel(ENEMY_BOARD_ORIGIN.x + CELL * 2 + 20, ENEMY_BOARD_ORIGIN.y + CELL * 2 + 20 - 14), YELLOW);
}

// ---- shot animations -----------------------------------------------------------------------

struct EffectProbe {
  Point offset;
  std::optional<Color> color;  // no value: inked, but only partly
};

TEST_F(MatchScreens, ShotAnimationsGrowFadeAndExpire) {
  struct Case {
    const char* kind;
    // Milliseconds since the effect began; every case starts the effect at tick 5000.
    std::uint32_t age;
    bool kept;
    std::vector<EffectProbe> probes;
  };
  const Color miss_525{37, 151, 156};
  const Color hit_525{172, 69, 63};
  const Case cases[] = {
      // Ring of radius 10, width 3; inner ring of radius 5, width 1.
      {"miss", 0, true, {{{8, 0}, CYAN}, {{0, 9}, CYAN}, {{11, 0}, BLACK}, {{2, 0}, BLACK}, {{4, 0}, std::nullopt}}},
      // Radius 27 and 13 at 67.5 per cent.
      {"miss", 525, true,
       {{{25, 0}, miss_525}, {{0, -26}, miss_525}, {{-25, 0}, miss_525}, {{28, 0}, BLACK}, {{20, 0}, BLACK},
        {{11, 0}, BLACK}, {{12, 0}, std::nullopt}, {{14, 0}, BLACK}}},
      // Radius 44 and 22 at 35 per cent; still drawn.
      {"miss", 1050, true, {{{42, 0}, Color{19, 78, 81}}, {{45, 0}, BLACK}, {{21, 0}, std::nullopt}}},
      {"miss", 1051, false, {{{8, 0}, BLACK}, {{25, 0}, BLACK}, {{42, 0}, BLACK}, {{21, 0}, BLACK}}},
      // Ring plus eight rays from 7 to 15 px, the first to the right, then every 45 degrees clockwise.
      {"hit", 0, true,
       {{{8, 0}, CORAL}, {{12, 0}, CORAL}, {{15, 0}, CORAL}, {{16, 0}, BLACK}, {{8, 8}, CORAL}, {{0, 12}, CORAL},
        {{-12, 0}, CORAL}, {{0, -12}, CORAL}, {{-8, -8}, CORAL}, {{12, 5}, BLACK}, {{4, 0}, BLACK}}},
      // Turned by half a radian: the first ray now points at (18, 10), nothing remains at (20, 0).
      {"hit", 525, true, {{{25, 0}, hit_525}, {{18, 10}, hit_525}, {{20, 0}, BLACK}, {{12, 0}, BLACK}}},
      {"hit", 1051, false, {{{8, 0}, BLACK}, {{12, 0}, BLACK}, {{25, 0}, BLACK}}},
      // Any other result is drawn like a miss.
      {"sunk", 0, true, {{{8, 0}, CYAN}, {{12, 0}, BLACK}}},
  };
  const Point centre{300, 300};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.kind << " at " << c.age << " ms");
    clear();
    // now minus the start is exactly age. An age of 1050 is still kept and 1051 is removed.
    h.now = 5000 + c.age;
    // draw_effects draws and also prunes, so the size after one call shows whether the effect
    // expired.
    h->effects = {Effect{centre, c.kind, 5000}};
    h->draw_effects();
    EXPECT_EQ(h->effects.size(), c.kept ? 1u : 0u);
    for (const EffectProbe& p : c.probes) {
      const Color seen = at({centre.x + p.offset.x, centre.y + p.offset.y});
      if (p.color) {
        EXPECT_EQ(seen, *p.color) << "at +" << p.offset.x << ", +" << p.offset.y;
      } else {
        // A partly inked probe only has to be something other than the black background.
        EXPECT_NE(seen, BLACK) << "at +" << p.offset.x << ", +" << p.offset.y;
      }
    }
  }
}


TEST_F(MatchScreens, ExpiredAnimationsLeaveTheOthersInOrder) {
  h.now = 10000;
  // At now 10000 the ages are 2000, 10, 1050 and 1051 ms. Only the 10 ms and 1050 ms effects
  // survive, in their original order.
  h->effects = {Effect{{100, 100}, "hit", 8000}, Effect{{200, 200}, "miss", 9990}, Effect{{300, 300}, "hit", 8950},
                Effect{{400, 400}, "miss", 8949}};
  h->draw_effects();
  ASSERT_EQ(h->effects.size(), 2u);
  EXPECT_EQ(h->effects[0].position, (Point{200, 200}));
  EXPECT_EQ(h->effects[1].position, (Point{300, 300}));
  EXPECT_EQ(h->effects[1].started, 8950u);

  // Across the wrap of the 32-bit tick count an animation begun 496 ms ago is still running.
  h.now = 200;
  // The start lies 296 ticks before the counter wraps, so unsigned now − started is 200 + 296 =
  // 496.
  h->effects = {Effect{{100, 100}, "miss", 0xFFFFFED8u}};
  h->draw_effects();
  EXPECT_EQ(h->effects.size(), 1u);
}

// In a battle frame the animation lies over the board it landed on, and expires there.
TEST_F(MatchScreens, BattleFrameDrawsAndExpiresShotAnimations) {
  start_battle(h.app());
  h->turn = 1;
  const Point landed = cell_centre(ENEMY_BOARD_ORIGIN, {7, 7});
  h.now = 20000;
  // Starting at now gives elapsed 0, where a miss ring is cyan 8 px right of its centre.
  h->effects = {Effect{landed, "miss", 20000}};
  h.frame();
  EXPECT_EQ(at({landed.x + 8, landed.y}), CYAN);
  // 21051 − 20000 = 1051 ms, one past the last kept age, so this frame prunes the effect.
  h.now = 21051;
  h.frame();
  EXPECT_TRUE(h->effects.empty());
  EXPECT_NE(at({landed.x + 8, landed.y}), CYAN);
}

// ---- hydrophone overlay --------------------------------------------------------------------

TEST_F(MatchScreens, HydrophoneOverlayRingsFollowTheElapsedTime) {
  struct Case {
    const char* name;
    const char* signal;
    // Zero counts as no start, so the rings are drawn as at elapsed 0 whatever now is.
    std::uint32_t started;
    std::uint32_t now;
    std::vector<EffectProbe> probes;
  };
  const Color coral_75{191, 77, 70};
  const Color coral_50{127, 51, 47};
  const Case cases[] = {
      // Rings of radius 16, 67 and 119 at 100, 75 and 50 per cent; ring 9 and the crosshair.
      {"elapsed 0", "stark", 1000, 1000,
       {{{15, 0}, CORAL}, {{66, 0}, coral_75}, {{0, -118}, coral_50}, {{-66, 0}, coral_75}, {{12, 0}, CORAL},
        {{0, -12}, CORAL}, {{8, 0}, CORAL}, {{3, 3}, BLACK}, {{20, 0}, BLACK}, {{100, 0}, BLACK}}},
      // Still drawn at 3200: radii 115, 167 and 63.
      {"elapsed 3200", "stark", 1000, 4200,
       {{{114, 0}, Color{132, 53, 48}}, {{166, 0}, Color{68, 27, 25}}, {{62, 0}, Color{196, 79, 72}},
        {{12, 0}, CORAL}, {{15, 0}, BLACK}}},
      {"elapsed 3201", "stark", 1000, 4201, {{{12, 0}, BLACK}, {{8, 0}, BLACK}, {{114, 0}, BLACK}, {{62, 0}, BLACK}}},
      {"no start time counts as elapsed 0", "stark", 0, 99999, {{{15, 0}, CORAL}, {{66, 0}, coral_75}}},
      {"weak echo", "schwach", 1000, 1000, {{{12, 0}, YELLOW}, {{15, 0}, YELLOW}}},
      {"silence", "stille", 1000, 1000, {{{12, 0}, MUTED}, {{15, 0}, MUTED}}},
      {"unknown signal", "rauschen", 1000, 1000, {{{12, 0}, YELLOW}}},
  };
  const Point target = cell_centre(ENEMY_BOARD_ORIGIN, {3, 5});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    h->scan_started = c.started;
    h.now = c.now;
    // Drawn straight onto the blackened canvas; the probes are offsets from the centre of enemy
    // cell (3, 5).
    h->draw_hydrophon_overlay(ENEMY_BOARD_ORIGIN, {3, 5}, c.signal);
    for (const EffectProbe& p : c.probes) {
      // Every probe in these cases names an exact colour.
      ASSERT_TRUE(p.color);
      EXPECT_EQ(at({target.x + p.offset.x, target.y + p.offset.y}), *p.color)
          << "at +" << p.offset.x << ", +" << p.offset.y;
    }
  }
}

// The text stays for the rest of the match; after 3200 ms it is all that the ping leaves.
TEST_F(MatchScreens, HydrophoneTextOutlivesTheRings) {
  struct Case {
    const char* signal;
    const char* text;
  };
  const Case cases[] = {{"stark", "HYDROPHON: STARKES ECHO"},
                        {"schwach", "HYDROPHON: SCHWACHES ECHO"},
                        {"stille", "HYDROPHON: STILLE"},
                        {"rauschen", "HYDROPHON: PING"}};
  const Rect text_area{750, 620, 320, 22};
  const Rect whole{0, 0, WIDTH, HEIGHT};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    start_battle(h.app());
    h->turn = 2;
    h->sonar_used = true;
    h->scan_started = 1000;
    // Renders the same frame without and then with scan_info and returns the bounding box of every
    // pixel that changed. The order matters, because each frame overwrites the canvas.
    const auto differing = [&](std::uint32_t now) {
      h.now = now;
      h->scan_info.reset();
      h.frame();
      const Pixels without = grab(whole);
      h->scan_info = std::make_pair(Cell{3, 5}, std::string(c.signal));
      h.frame();
      const Pixels with = grab(whole);
      Rect box{WIDTH, HEIGHT, 0, 0};
      int right = -1, bottom = -1;
      for (int i = 0; i < static_cast<int>(with.size()); ++i) {
        if (with[static_cast<size_t>(i)] == without[static_cast<size_t>(i)]) continue;
        // grab(whole) reads row by row, so index i maps back to column i % WIDTH and row i /
        // WIDTH.
        const int x = i % WIDTH, y = i / WIDTH;
        box.x = std::min(box.x, x), box.y = std::min(box.y, y), right = std::max(right, x), bottom = std::max(bottom, y);
      }
      box.w = right - box.x + 1;
      box.h = bottom - box.y + 1;
      return box;
    };
    const InkBox ink = h->font(15, true).measure(c.text);
    // The measured ink placed at (756, 621) is the exact box the text alone should change.
    const Rect text_box{756, 621, ink.width, ink.height};
    // Starting at 1000, now 4201 is elapsed 3201, so the rings have gone.
    EXPECT_EQ(differing(4201), text_box) << "from 3201 ms on only the text differs";
    // At elapsed 3200 the rings are still drawn and reach left of and above the text.
    const Rect with_rings = differing(4200);
    EXPECT_LT(with_rings.x, text_box.x) << "the rings are still drawn at 3200 ms";
    EXPECT_LT(with_rings.y, text_box.y);

    // Long after the rings, the text stays and must match the enemy panel with only the text drawn
    // on it.
    h.now = 9000;
    h.frame();
    const Pixels shown = grab(text_area);
    EXPECT_EQ(shown, reference(text_area, [&] {
                h->glass_panel(ENEMY_PANEL, true);
                h->text(c.text, {756, 621}, 15, YELLOW, true);
              }));
  }
}

}  // namespace
}  // namespace wz
