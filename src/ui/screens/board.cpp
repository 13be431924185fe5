#include "main/game_app.h"

namespace wz {

// Board painters arrive with their own change.
void GameApp::draw_board(Point, const std::vector<Ship>&, const Marks&, bool, bool, const std::optional<std::vector<Cell>>&) {}
void GameApp::draw_ship_hull(Point, const Ship&) {}
void GameApp::draw_placement_preview(Point) {}

}  // namespace wz
