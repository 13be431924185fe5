#include "main/game_app.h"

namespace wz {

// Rooms need the network client; until then these change nothing.
void GameApp::connect_and_send(const std::string&, const Members&) {}
void GameApp::leave_room() {}
void GameApp::reset_match() {}
void GameApp::copy_room_code() {}

}  // namespace wz
