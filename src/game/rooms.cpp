#include "main/game_app.h"

#include "network/network_client.h"

namespace wz {

// Requests need the network client; until it exists they change nothing.
void GameApp::connect_and_send(const std::string&, const Members&) {}
void GameApp::copy_room_code() {}

void GameApp::leave_room() {
  if (network) {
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
  fleet.clear();
  placement_ships = {};
  selected_ship.reset();
  placement_horizontal = true;
  ready = false;
  turn.reset();
  shots_fired = 0;
  own_marks.clear();
  enemy_marks.clear();
  sonar_mode = false;
  sonar_used = false;
  scan_info.reset();
  scan_started = 0;
  winner.reset();
  effects.clear();
}

}  // namespace wz
