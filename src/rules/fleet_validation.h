#pragma once
// Checks a whole fleet as the game server receives it. Pure: no SDL, no JSON, no state.

#include "rules/fleet.h"

namespace wz {

// True when `fleet` holds exactly the ships of FLEET in that order, each straight and gap-free from
// its top or left end, and each standing on the sea beside the four others by the placement rule
// (no overlap, no touching, not even at a corner).
bool is_valid_fleet(const Fleet& fleet);

}  // namespace wz
