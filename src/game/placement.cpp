#include "main/game_app.h"

namespace wz {

// The placement editor arrives with its own change; until then these change nothing.
void GameApp::select_ship(int) {}
void GameApp::rotate_selected_ship() {}
void GameApp::select_or_place_ship(Cell) {}
void GameApp::shuffle_fleet() {}
void GameApp::confirm_fleet() {}

}  // namespace wz
