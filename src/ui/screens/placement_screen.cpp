/*
 * Draws the fleet-planning screen: the placement board with the fleet, an outline of the selected
 * ship's current cells and a preview under the pointer, then a column of slot buttons with rotate,
 * shuffle and confirm. Once ready is set, every control except leaving the room is disabled.
 * Confirm is enabled only when every slot holds a ship.
 */
#include "main/game_app.h"
#include "ui/screens/board_geometry.h"

#include <algorithm>
#include <string>

namespace wz {

namespace {

// For an unplaced four-cell slot this reads its name, " · " and "4 FELDER"; once placed it ends in
// "GESETZT".
std::string ship_button_label(size_t index, bool placed) {
  std::string label(SHIP_NAMES[index]);
  label += " · ";
  label += placed ? std::string("GESETZT") : std::to_string(FLEET[index]) + " FELDER";
  return label;
}

}  // namespace

void GameApp::draw_placement() {
  // True when every slot holds a ship, and also for an empty slot list.
  const bool complete = std::all_of(placement_ships.begin(), placement_ships.end(),
                                    [](const std::optional<Ship>& slot) { return slot.has_value(); });

  title("FLOTTENPLANUNG");
  glass_panel({315, 150, 485, 505}, true);
  glass_panel({805, 150, 310, 505});
  text("DEIN MEER", {374, 158}, 15, CYAN, true);

  // The outline comes from the slot itself, so it shows only once the selected ship stands somewhere.
  std::optional<std::vector<Cell>> selected_cells;
  // The bounds check keeps an out-of-range selection from indexing the slots; it simply outlines
  // nothing.
  if (selected_ship && *selected_ship >= 0 && *selected_ship < static_cast<int>(placement_ships.size())) {
    if (const std::optional<Ship>& slot = placement_ships[static_cast<size_t>(*selected_ship)]) selected_cells = *slot;
  }
  static const Marks no_marks;
  draw_board(PLACEMENT_BOARD_ORIGIN, fleet, no_marks, true, false, selected_cells);
  // Drawn after the board, so the preview sits above the ships and the selection outline.
  draw_placement_preview(PLACEMENT_BOARD_ORIGIN);

  text("SCHIFFE AUSWÄHLEN", {960, 180}, 14, MUTED, true, true);
  for (size_t i = 0; i < placement_ships.size(); ++i) {
    const int index = static_cast<int>(i);
    // Buttons sit 45 pixels apart from y 205, send "select_ship:" plus the index, and are disabled
    // once ready.
    button({830, 205 + 45 * index, 260, 36}, ship_button_label(i, placement_ships[i].has_value()),
           "select_ship:" + std::to_string(index), selected_ship == index, ready, 13);
  }
  button({830, 438, 260, 42}, placement_horizontal ? "DREHEN · WAAGERECHT" : "DREHEN · SENKRECHT", "rotate", false,
         ready, 14);
  button({830, 492, 125, 42}, "ZUFALL", "shuffle", false, ready, 14);
  // Highlighted when complete; disabled while ready or while any slot is empty.
  button({965, 492, 125, 42}, "BESTÄTIGEN", "ready", complete, ready || !complete, 13);
  if (ready) {
    text("BEREIT — WARTE AUF GEGNER", {960, 565}, 14, CYAN, true, true);
  } else {
    text("Schiff wählen → Feld anklicken", {960, 558}, 13, MUTED, false, true);
    text("R oder Rechtsklick dreht", {960, 580}, 13, MUTED, false, true);
  }
  // Leaving stays enabled in every state.
  button({855, 608, 210, 36}, "RAUM VERLASSEN", "leave", false, false, 14);
}

}  // namespace wz
