#pragma once
// Room codes that a player can read aloud and type: 5 characters from upper-case letters and
// digits without the look-alikes 0, O, 1 and I.

#include <string>
#include <string_view>

namespace wz {

inline constexpr std::string_view ROOM_CODE_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr size_t ROOM_CODE_LENGTH = 5;

// A fresh code from the operating system's cryptographically secure generator (OpenSSL RAND_bytes).
// Throws std::runtime_error when that generator cannot deliver.
std::string random_room_code();

// True for 5 upper-case letters or digits, the form a joiner can type (look-alikes included: such
// a code is well-formed but can never name a room).
bool is_well_formed_room_code(std::string_view code);

}  // namespace wz
