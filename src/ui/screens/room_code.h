#pragma once
// How the room screen spells out a room code.

#include <string>
#include <string_view>

namespace wz {

// The code's characters with two blanks between neighbours and none at either end
// ("AB3CD" becomes "A  B  3  C  D"); characters are code points, not bytes.
std::string spaced_room_code(std::string_view code);

}  // namespace wz
