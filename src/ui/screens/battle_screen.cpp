#include "main/game_app.h"

namespace wz {

// Drawn once the match events are handled.
void GameApp::draw_battle() {}

}  // namespace wz
