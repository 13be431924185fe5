#include "main/game_app.h"

namespace wz {

// The main menu and the rules screen arrive with their own change.
void GameApp::draw_menu() {}
void GameApp::draw_rules() {}

}  // namespace wz
