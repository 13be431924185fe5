#include "room_code.h"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace wz {

// 256 is a multiple of the alphabet's size, so one byte modulo the size is exactly uniform and no
// byte has to be rejected.
static_assert(256 % ROOM_CODE_ALPHABET.size() == 0);

std::string random_room_code() {
  std::array<unsigned char, ROOM_CODE_LENGTH> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("secure random generator unavailable");
  }
  std::string code;
  code.reserve(ROOM_CODE_LENGTH);
  for (unsigned char b : bytes) code += ROOM_CODE_ALPHABET[b % ROOM_CODE_ALPHABET.size()];
  return code;
}

bool is_well_formed_room_code(std::string_view code) {
  if (code.size() != ROOM_CODE_LENGTH) return false;
  for (char c : code) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace wz
