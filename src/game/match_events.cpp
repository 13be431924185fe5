#include "main/game_app.h"

namespace wz {

// Server events are applied once the match logic exists; until then nothing is taken from a client.
void GameApp::process_network() {}
void GameApp::apply_attack(const Message&) {}
void GameApp::fire_or_scan(Cell) {}
void GameApp::toggle_sonar() {}

}  // namespace wz
