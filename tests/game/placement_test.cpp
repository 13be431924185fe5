/*
 * Tests for the ship-placement editor and the title-casing of ship names. Each editor scenario is
 * a script of steps that perform turns into board clicks, key presses or action calls on one
 * reused AppHarness. After a script the test checks the five placement slots, the mirrored fleet,
 * the selection, the orientation and the status. start_placing writes the state that the
 * "game_setup" answer leaves, so every script starts from the same empty editor. The shuffle tests
 * swap random_fleet for a lambda that throws, which exercises the failure path, and the ready test
 * uses a LoopbackServer to see that the fleet leaves exactly once.
 */
#include "app_support/app_harness.h"
#include "network/network_client.h"
#include "support/loopback_server.h"
#include "ui/screens/board_geometry.h"
#include "ui/text_input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace wz {
namespace {

using test::LoopbackServer;
using testing::AppHarness;

// Each run of letters gets an upper-case first letter and a lower-case rest, and digits, hyphens
// and spaces end a run: "ab1cd2" becomes "Ab1Cd2". The last four cases check the full Unicode case
// mappings, where one letter can become two and a combining mark belongs to the letter before it.
TEST(PlacementNames, TitleRuns) {
  const std::pair<const char*, const char*> cases[] = {
      {"FLUGZEUGTRÄGER", "Flugzeugträger"},
      {"SCHLACHTSCHIFF", "Schlachtschiff"},
      {"KREUZER", "Kreuzer"},
      {"U-BOOT", "U-Boot"},
      {"ZERSTÖRER", "Zerstörer"},
      {"", ""},
      {"ÄRMEL-ÜBER ÖL", "Ärmel-Über Öl"},
      {"u-boot", "U-Boot"},
      {"ab1cd2", "Ab1Cd2"},
      {"ßLEIN", "Sslein"},          // full mappings: ß has no one-letter upper case
      {"ǆEMAL", "ǅemal"},            // the title-case form of a digraph
      {"ΟΔΟΣ", "Οδος"},              // final sigma in the lower-case run
      {"U\u0308BER", "U\u0308ber"},  // a combining mark stays in its letter's run
  };
  // The input is streamed into the failure message, so a failing row names itself.
  for (const auto& [in, out] : cases) EXPECT_EQ(to_title_runs(in), out) << in;
}

// Turns a board cell into the pixel centre of that cell on the placement board, so a click always
// lands inside the intended cell.
Point at(Cell c) { return cell_centre(PLACEMENT_BOARD_ORIGIN, c); }

// What "game_setup" leaves for the editor.
void start_placing(GameApp& a) {
  a.state = "placement";
  a.placement_ships = {};
  a.fleet.clear();
  a.selected_ship = 0;
  a.placement_horizontal = true;
  a.ready = false;
  a.status = "Platziere deine fünf Schiffe selbst.";
}

// Steps: "click x y" (left button on the board), "right" (right button), "R" (the key),
// "act ACTION" (the action table).
void perform(AppHarness& h, const std::string& step) {
  // A step is a verb followed by its arguments, separated by spaces. A "click" reads two integers
  // into the cell.
  std::istringstream in(step);
  std::string verb;
  in >> verb;
  if (verb == "click") {
    Cell c;
    in >> c.x >> c.y;
    h.click(at(c));
  } else if (verb == "right") {
    // Button 3 is the right button. The right click always lands on cell (5,5). In the rotate
    // cases that cell lies off the selected ship, so the turn applies to the selection and not to
    // the clicked cell.
    h.click(at({5, 5}), 3);
  } else if (verb == "R") {
    // The key is sent both as a keycode and as the text "r", as a real key press produces both.
    h.key(SDLK_r, "r");
  } else if (verb == "act") {
    std::string action;
    in >> action;
    h->activate(action);
  } else {
    // ADD_FAILURE records the failure but lets the loop go on, so a mistyped step shows up without
    // hiding the other cases.
    ADD_FAILURE() << "unknown step " << step;
  }
}

// Writes cells as "(x,y)" back to back. An empty slot becomes "-", which matches what
// describe_expected returns for an empty layout.
std::string describe(const std::optional<Ship>& ship) {
  if (!ship) return "-";
  std::string out;
  for (const Cell& c : *ship) out += "(" + std::to_string(c.x) + "," + std::to_string(c.y) + ")";
  return out;
}

// "x y h" or "x y v" for the ship of that slot's length, "" for an empty slot.
std::string describe_expected(const char* layout, std::size_t slot) {
  if (*layout == '\0') return "-";
  std::istringstream in(layout);
  Cell c;
  // Defaults to horizontal when a layout gives only "x y".
  char orientation = 'h';
  in >> c.x >> c.y >> orientation;
  // Builds the expected ship from its start cell, the slot's length and the orientation. For
  // example, "5 0 h" in slot 0, the five-cell carrier, gives (5,0) to (9,0).
  return describe(ship_cells(c, FLEET[slot], orientation == 'h'));
}

TEST(Placement, EditorCases) {
  // slots holds one layout string per slot in fleet order. selected is the expected selected_ship,
  // and nullopt means nothing is selected.
  struct Case {
    const char* what;
    std::vector<std::string> steps;
    std::array<const char*, 5> slots;
    std::optional<int> selected;
    bool horizontal;
    std::string status;
  };
  const std::string REFUSED = "Dort passt das Schiff nicht oder berührt ein anderes.";
  const std::string CARRIER_NEXT = "Flugzeugträger ist als Nächstes dran.";
  // Places the five ships in slot order at x=0 on rows 0, 2, 4, 6 and 8. An empty row between them
  // keeps them from touching, and each placement moves the selection to the next slot.
  const std::vector<std::string> FULL = {"click 0 0", "click 0 2", "click 0 4", "click 0 6", "click 0 8"};
  // Copies the base script and appends the extra steps, so the shared prefixes stay unchanged.
  const auto with = [](std::vector<std::string> steps, std::initializer_list<std::string> more) {
    steps.insert(steps.end(), more);
    return steps;
  };
  // Places the two-cell destroyer on the bottom row, selects it again and presses R. Standing
  // vertically at (0,9) it would reach y=10, so the ship stays put and only the orientation
  // switches, waiting for a new start point.
  const std::vector<std::string> DESTROYER_BOTTOM = {"act select_ship:4", "click 0 9", "act select_ship:4", "R"};

  // In "touching at a corner" the carrier holds (0,0) to (4,0), and a battleship at (5,1) would
  // touch (4,0) diagonally, so it is refused. The carrier at x=6 would reach x=10, past the edge,
  // while x=5 fits exactly.
  const Case cases[] = {
      {"carrier beyond the right edge", {"click 6 0"}, {"", "", "", "", ""}, 0, true, REFUSED},
      {"carrier at the right edge", {"click 5 0"}, {"5 0 h", "", "", "", ""}, 1, true,
       "Schlachtschiff ist als Nächstes dran."},
      {"touching at a corner", {"click 0 0", "click 5 1"}, {"0 0 h", "", "", "", ""}, 1, true, REFUSED},
      {"bottom row cannot turn", DESTROYER_BOTTOM, {"", "", "", "", "0 9 h"}, 4, false,
       "Ausrichtung: senkrecht — wähle einen neuen Startpunkt."},
      {"... then a free cell sets it vertically", with(DESTROYER_BOTTOM, {"click 5 5"}), {"", "", "", "", "5 5 v"}, 0,
       true, CARRIER_NEXT},
      {"... or a click on it selects it, horizontal again", with(DESTROYER_BOTTOM, {"click 1 9"}),
       {"", "", "", "", "0 9 h"}, 4, true, "Zerstörer ausgewählt — Ziel wählen oder mit R drehen."},
      {"turn by its top-left cell (right button)", {"act select_ship:1", "click 3 4", "act select_ship:1", "right"},
       {"", "3 4 v", "", "", ""}, 1, false, "Schiff gedreht."},
      {"and back (turn button)", {"act select_ship:1", "click 3 4", "act select_ship:1", "right", "act rotate"},
       {"", "3 4 h", "", "", ""}, 1, true, "Schiff gedreht."},
      {"turn blocked by a neighbour", {"click 0 0", "click 0 2", "act select_ship:0", "R"},
       {"0 0 h", "0 2 h", "", "", ""}, 0, false, "Ausrichtung: senkrecht — wähle einen neuen Startpunkt."},
      {"slot 3 first, then the carrier, horizontal", {"act select_ship:3", "R", "click 2 2"},
       {"", "", "", "2 2 v", ""}, 0, true, CARRIER_NEXT},
      {"selecting an empty slot keeps the orientation", {"R", "act select_ship:3"}, {"", "", "", "", ""}, 3, false,
       "U-Boot ausgewählt — Ziel wählen oder mit R drehen."},
      {"turn button on an empty slot", {"act rotate"}, {"", "", "", "", ""}, 0, false,
       "Ausrichtung: senkrecht — wähle einen neuen Startpunkt."},
      {"turn button twice", {"act rotate", "act rotate"}, {"", "", "", "", ""}, 0, true,
       "Ausrichtung: waagerecht — wähle einen neuen Startpunkt."},
      {"last slot clears the selection", FULL, {"0 0 h", "0 2 h", "0 4 h", "0 6 h", "0 8 h"}, std::nullopt, true,
       "Flotte vollständig — prüfe sie und bestätige."},
      {"... then a free cell", with(FULL, {"click 9 9"}), {"0 0 h", "0 2 h", "0 4 h", "0 6 h", "0 8 h"}, std::nullopt,
       true, "Wähle rechts zuerst ein Schiff aus."},
      {"... and R", with(FULL, {"R"}), {"0 0 h", "0 2 h", "0 4 h", "0 6 h", "0 8 h"}, std::nullopt, true,
       "Wähle zuerst ein Schiff aus."},
      {"a placed ship is selected, not overplaced", {"R", "click 0 0", "click 0 3"}, {"0 0 v", "", "", "", ""}, 0,
       false, "Flugzeugträger ausgewählt — Ziel wählen oder mit R drehen."},
      {"moving onto its own cells", {"act select_ship:2", "click 5 5", "act select_ship:2", "click 4 5"},
       {"", "", "4 5 h", "", ""}, 0, true, CARRIER_NEXT},
      {"its own cell only selects it", {"act select_ship:2", "click 5 5", "click 6 5"}, {"", "", "5 5 h", "", ""}, 2,
       true, "Kreuzer ausgewählt — Ziel wählen oder mit R drehen."},
      {"confirming an incomplete fleet", {"click 0 0", "act ready"}, {"0 0 h", "", "", "", ""}, 1, true,
       "Platziere zuerst alle fünf Schiffe."},
  };
  // One harness serves every case. start_placing resets the editor before each script, so no ship
  // or selection from the previous case carries over.
  AppHarness h;
  for (const Case& c : cases) {
    start_placing(h.app());
    for (const std::string& step : c.steps) perform(h, step);
    // Collects the filled slots in slot order. The fleet must equal exactly this list, so fleet
    // and slots never disagree.
    Fleet placed;
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(describe(h->placement_ships[i]), describe_expected(c.slots[i], i)) << c.what << ", slot " << i;
      if (h->placement_ships[i]) placed.push_back(*h->placement_ships[i]);
    }
    EXPECT_EQ(h->fleet, placed) << c.what;
    EXPECT_EQ(h->selected_ship, c.selected) << c.what;
    EXPECT_EQ(h->placement_horizontal, c.horizontal) << c.what;
    EXPECT_EQ(h->status, c.status) << c.what;
    // No script may set ready, not even "act ready" with an incomplete fleet.
    EXPECT_FALSE(h->ready) << c.what;
  }
}

// The carrier click moves the selection to slot 1, and R turns the orientation vertical. The
// shuffle must fill every slot, clear the selection and keep the vertical orientation.
TEST(Placement, ShuffleFillsEverySlotAndLeavesShipsMovable) {
  AppHarness h;
  start_placing(h.app());
  perform(h, "click 0 0");
  perform(h, "R");
  ASSERT_FALSE(h->placement_horizontal);
  h->activate("shuffle");
  EXPECT_EQ(h->status, "Flotte zufällig platziert — du kannst jedes Schiff noch versetzen.");
  EXPECT_FALSE(h->selected_ship.has_value());
  EXPECT_FALSE(h->placement_horizontal);
  ASSERT_EQ(h->fleet.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(h->placement_ships[i].has_value());
    EXPECT_EQ(*h->placement_ships[i], h->fleet[i]);
    EXPECT_EQ(h->fleet[i].size(), static_cast<std::size_t>(FLEET[i]));
    Fleet others = h->fleet;
    // Removes ship i before the check, so can_place_ship tests it against the other four and not
    // against itself.
    others.erase(others.begin() + static_cast<std::ptrdiff_t>(i));
    EXPECT_TRUE(can_place_ship(h->fleet[i], others)) << "ship " << i;
  }
  // Any ship can still be moved: the destroyer goes to the first free spot that takes it (a click
  // on another ship selects that one, so the destroyer is selected again before each try).
  const Ship before = h->fleet[4];
  for (int y = 0; y < BOARD_SIZE && h->fleet[4] == before; ++y) {
    for (int x = 0; x < BOARD_SIZE && h->fleet[4] == before; ++x) {
      h->select_ship(4);
      h->select_or_place_ship({x, y});
    }
  }
  // Some cell on the board takes the destroyer, and moving it keeps the fleet complete, so the
  // status stays "Flotte vollständig".
  EXPECT_NE(h->fleet[4], before);
  EXPECT_EQ(*h->placement_ships[4], h->fleet[4]);
  EXPECT_EQ(h->status, "Flotte vollständig — prüfe sie und bestätige.");
}

// Runs the same start as the shuffle test, but the random fleet generator throws
// FleetPlacementError.
TEST(Placement, ShuffleThatFindsNoFleetChangesNothingButTheStatus) {
  AppHarness h;
  start_placing(h.app());
  perform(h, "click 0 0");
  perform(h, "R");
  const auto slots = h->placement_ships;
  const Fleet fleet = h->fleet;
  h.random_fleet = []() -> Fleet { throw FleetPlacementError(); };
  h->activate("shuffle");
  EXPECT_EQ(h->status, "Keine zufällige Flotte gefunden — versuche es noch einmal.");
  EXPECT_EQ(h->placement_ships, slots);
  EXPECT_EQ(h->fleet, fleet);
  // Selection and orientation stay as the carrier click and R left them: slot 1, vertical.
  EXPECT_EQ(h->selected_ship, 1);
  EXPECT_FALSE(h->placement_horizontal);
}

TEST(Placement, ReadySendsTheFleetOnceAndLocksTheEditor) {
  LoopbackServer server;
  AppHarness h(std::nullopt, server.url(), server.url());
  // Creating a room first opens the client and sends "create". Waiting for that frame makes the
  // later "place" the second frame on the wire.
  h->state = "online";
  h->activate("create");
  ASSERT_EQ(server.wait_for_frames(1).size(), 1u);
  start_placing(h.app());
  // The U-Boot stands vertically, so its cells must run from the top down.
  for (const char* step : {"click 0 0", "click 0 2", "click 0 4", "R", "click 9 0", "click 0 8"}) perform(h, step);
  // The destroyer lands horizontally at (0,8) because placing a ship switches the orientation back
  // to horizontal, as the editor cases show.
  ASSERT_EQ(h->status, "Flotte vollständig — prüfe sie und bestätige.");
  h->activate("ready");
  EXPECT_TRUE(h->ready);
  EXPECT_EQ(h->status, "Flotte bestätigt — warte auf den Gegner …");

  const auto slots = h->placement_ships;
  const Fleet fleet = h->fleet;
  // Every editor input after confirming, a second "ready" included, must leave the slots, the
  // fleet and the status untouched. The selection stays empty and the orientation horizontal.
  for (const char* step : {"click 5 5", "click 0 0", "R", "right", "act select_ship:1", "act rotate", "act shuffle",
                           "act ready"}) {
    perform(h, step);
    EXPECT_EQ(h->placement_ships, slots) << step;
    EXPECT_EQ(h->fleet, fleet) << step;
    EXPECT_FALSE(h->selected_ship.has_value()) << step;
    EXPECT_TRUE(h->placement_horizontal) << step;
    EXPECT_EQ(h->status, "Flotte bestätigt — warte auf den Gegner …") << step;
  }
  // Messages leave in order: once this marker is in, any second "place" would be too.
  h->network->send("leave");
  // Exactly one "place" arrives between "create" and "leave". Its ships come in slot order, each
  // cell written as [x, y], and the vertical U-Boot runs from (9,0) downwards.
  EXPECT_EQ(server.wait_for_frames(3),
            (std::vector<std::string>{
                R"({"action": "create", "name": "Kapit\u00e4n"})",
                R"({"action": "place", "ships": [[[0, 0], [1, 0], [2, 0], [3, 0], [4, 0]], [[0, 2], [1, 2], [2, 2], )"
                R"([3, 2]], [[0, 4], [1, 4], [2, 4]], [[9, 0], [9, 1], [9, 2]], [[0, 8], [1, 8]]]})",
                R"({"action": "leave"})",
            }));
}

}  // namespace
}  // namespace wz
