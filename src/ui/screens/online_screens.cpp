#include "main/game_app.h"

namespace wz {

// The tutorial, the online lobby and the room screen arrive with their own change.
void GameApp::draw_tutorial() {}
void GameApp::draw_online() {}
void GameApp::draw_lobby() {}

}  // namespace wz
