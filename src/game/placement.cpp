/*
 * Runs the fleet placement editor. Each of the five slots in placement_ships holds a ship or
 * nothing, selected_ship names the slot being edited, and placement_horizontal gives the
 * orientation for the next placement. A click goes through select_or_place_ship, which either
 * selects the ship under the cell or places the selected ship there, after can_place_ship checks
 * it against ships_except. Every change to the slots is followed by sync_placed_fleet, so fleet
 * mirrors the filled slots. confirm_fleet sets ready and sends the fleet only when every slot
 * holds a ship.
 */
#include "main/game_app.h"

#include "network/network_client.h"
#include "ui/text_input.h"

#include <algorithm>
#include <cstddef>

namespace wz {

namespace {

std::string ship_name(std::size_t slot) { return to_title_runs(SHIP_NAMES[slot]); }

// The ship must not be empty, because front() is read for every cell; a ship whose cells all share
// one y counts as horizontal.
bool in_one_row(const Ship& ship) {
  return std::all_of(ship.begin(), ship.end(), [&](const Cell& c) { return c.y == ship.front().y; });
}

}  // namespace

// Rebuilds fleet from scratch, skipping empty slots and keeping slot order; with slots 0 and 2
// filled, fleet holds two ships.
void GameApp::sync_placed_fleet() {
  fleet.clear();
  for (const auto& slot : placement_ships) {
    if (slot) fleet.push_back(*slot);
  }
}

// Slots are searched from the lowest index, so the first slot whose ship contains the cell wins.
std::optional<int> GameApp::slot_at(Cell cell) const {
  for (std::size_t i = 0; i < placement_ships.size(); ++i) {
    const auto& ship = placement_ships[i];
    if (ship && std::find(ship->begin(), ship->end(), cell) != ship->end()) return static_cast<int>(i);
  }
  return std::nullopt;
}

std::vector<Ship> GameApp::ships_except(int slot) const {
  std::vector<Ship> others;
  for (std::size_t i = 0; i < placement_ships.size(); ++i) {
    if (static_cast<int>(i) != slot && placement_ships[i]) others.push_back(*placement_ships[i]);
  }
  return others;
}

void GameApp::select_ship(int index) {
  if (index < 0 || index >= static_cast<int>(placement_ships.size())) return;
  const auto slot = static_cast<std::size_t>(index);
  selected_ship = index;
  // The orientation is taken from the ship as it lies, so that a rotation or a new start cell
  // begins from it.
  if (const auto& ship = placement_ships[slot]; ship && !ship->empty()) placement_horizontal = in_one_row(*ship);
  status = ship_name(slot) + " ausgewählt — Ziel wählen oder mit R drehen.";
}

void GameApp::rotate_selected_ship() {
  if (!selected_ship) {
    status = "Wähle zuerst ein Schiff aus.";
    return;
  }
  const auto index = static_cast<std::size_t>(*selected_ship);
  placement_horizontal = !placement_horizontal;
  if (const auto& ship = placement_ships[index]; ship && !ship->empty()) {
    Cell anchor = ship->front();
    // x and y minima are taken separately, giving the top-left cell; for a vertical ship at
    // (3,2),(3,3),(3,4) the anchor is (3,2), and the turned ship starts there.
    for (const Cell& c : *ship) anchor = {std::min(anchor.x, c.x), std::min(anchor.y, c.y)};
    Ship candidate = ship_cells(anchor, FLEET[index], placement_horizontal);
    // Only the other slots count as obstacles, so the ship may swing across its own old cells.
    if (can_place_ship(candidate, ships_except(*selected_ship))) {
      placement_ships[index] = std::move(candidate);
      sync_placed_fleet();
      status = "Schiff gedreht.";
      return;
    }
  }
  // The orientation stays turned: the next start cell the player clicks uses it.
  status = std::string("Ausrichtung: ") + (placement_horizontal ? "waagerecht" : "senkrecht") +
           " — wähle einen neuen Startpunkt.";
}

void GameApp::select_or_place_ship(Cell cell) {
  // A click on any placed ship selects it instead of placing the current one there.
  if (const auto covering = slot_at(cell)) {
    select_ship(*covering);
    return;
  }
  if (!selected_ship) {
    status = "Wähle rechts zuerst ein Schiff aus.";
    return;
  }
  const auto index = static_cast<std::size_t>(*selected_ship);
  Ship candidate = ship_cells(cell, FLEET[index], placement_horizontal);
  if (!can_place_ship(candidate, ships_except(*selected_ship))) {
    status = "Dort passt das Schiff nicht oder berührt ein anderes.";
    return;
  }
  placement_ships[index] = std::move(candidate);
  sync_placed_fleet();

  // The first empty slot becomes the next selection, laid out horizontally again; with slots 0, 1
  // and 3 filled, slot 2 is chosen.
  const auto next = std::find_if(placement_ships.begin(), placement_ships.end(), [](const auto& s) { return !s; });
  if (next == placement_ships.end()) {
    selected_ship.reset();
    status = "Flotte vollständig — prüfe sie und bestätige.";
    return;
  }
  const auto next_index = static_cast<std::size_t>(next - placement_ships.begin());
  selected_ship = static_cast<int>(next_index);
  placement_horizontal = true;
  status = ship_name(next_index) + " ist als Nächstes dran.";
}

void GameApp::shuffle_fleet() {
  Fleet ships;
  try {
    ships = config_.random_fleet ? config_.random_fleet() : random_fleet();
  } catch (const FleetPlacementError&) {
    // Practically never happens; the player keeps what is on the sea and may simply try again.
    status = "Keine zufällige Flotte gefunden — versuche es noch einmal.";
    return;
  }
  // The slots take at most as many ships as both containers hold, while fleet takes the generated
  // set whole.
  for (std::size_t i = 0; i < placement_ships.size() && i < ships.size(); ++i) placement_ships[i] = ships[i];
  fleet = std::move(ships);
  selected_ship.reset();
  status = "Flotte zufällig platziert — du kannst jedes Schiff noch versetzen.";
}

void GameApp::confirm_fleet() {
  // Any empty slot blocks confirmation; the fleet is rebuilt from the slots before it is sent, so
  // the message lists ships in slot order.
  if (std::any_of(placement_ships.begin(), placement_ships.end(), [](const auto& s) { return !s; })) {
    status = "Platziere zuerst alle fünf Schiffe.";
    return;
  }
  ready = true;
  status = "Flotte bestätigt — warte auf den Gegner …";
  sync_placed_fleet();
  // Only the server's "game_setup" leads to the placement screen, so a client exists here; the
  // check keeps a placement reached any other way from failing.
  if (network) network->send("place", {{"ships", ships_message(fleet)}});
}

}  // namespace wz
