#include "main/game_app.h"

namespace wz {

// Drawn once the placement editor exists.
void GameApp::draw_placement() {}

}  // namespace wz
