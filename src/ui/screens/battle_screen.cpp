#include "main/game_app.h"

namespace wz {

// Drawn once the match events are handled.
void GameApp::draw_battle() {}
void GameApp::draw_effects() {}
void GameApp::draw_hydrophon_overlay(Point, Cell, const std::string&) {}

}  // namespace wz
