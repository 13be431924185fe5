/*
 * Handles rooms. It checks the entered name and code, replaces any network client with a fresh one
 * and queues the first request, and copies the room code. Leaving a room sends "leave", drops the
 * client and resets the match through reset_match, which empties the fleet and battle fields with
 * clear_fleet_and_battle.
 */
#include "main/game_app.h"

#include "network/network_client.h"
#include "util/utf8.h"

#include <SDL.h>

namespace wz {

namespace {

bool is_blank(std::string_view text) {
  // True for an empty text or one of ASCII whitespace only.
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

}  // namespace

bool system_clipboard(const std::string& text) { return SDL_SetClipboardText(text.c_str()) == 0; }

void GameApp::connect_and_send(const std::string& action, const Members& members) {
  if (is_blank(name_input.value)) {
    status = "Bitte gib einen Namen ein.";
    return;
  }
  // The code is measured with utf8::length, not byte size; only join carries a code.
  if (action == "join" && utf8::length(code_input.value) != 5) {
    status = "Ein Raumcode hat 5 Zeichen.";
    return;
  }
  // The previous room's client goes without "leave"; its undelivered events go with it.
  if (network) network->close();
  // The LAN URL is the only entry of the client's additional URL list.
  network = std::make_unique<NetworkClient>(config_.server_url, std::vector<std::string>{config_.lan_server_url});
  network->connect();
  // Held by the client until its connection opens.
  network->send(action, members);
  status = "Verbinde mit dem Flottenserver …";
}

void GameApp::copy_room_code() {
  const bool copied = config_.clipboard ? config_.clipboard(room_code) : system_clipboard(room_code);
  status = copied ? "Raumcode kopiert." : "Kopieren nicht möglich — Code: " + room_code;
}
void GameApp::leave_room() {
  if (network) {
    // "leave" is queued before close, so the server hears of the departure.
    network->send("leave");
    network->close();
  }
  network.reset();
  reset_match();
  state = "online";
}

void GameApp::reset_match() {
  room_code.clear();
  player = 0;
  players.clear();
  clear_fleet_and_battle();
  selected_ship.reset();
  scan_started = 0;
}

void GameApp::clear_fleet_and_battle() {
  fleet.clear();
  // Empties all five slots at once.
  placement_ships = {};
  placement_horizontal = true;
  ready = false;
  turn.reset();
  shots_fired = 0;
  own_marks.clear();
  enemy_marks.clear();
  sonar_mode = false;
  sonar_used = false;
  scan_info.reset();
  winner.reset();
  effects.clear();
}

}  // namespace wz
