#pragma once
// Messages exchanged with the game server: building them, writing their one exact text form, and
// reading frames. No SDL here.

#include "rules/fleet.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wz {

// One JSON object. Keys keep their insertion order, so an outgoing message has "action" first and
// the further keys in the order they were given.
using Message = nlohmann::ordered_json;
using Members = std::vector<std::pair<std::string, Message>>;

// {"action": action, members...}
Message make_message(std::string_view action, const Members& members = {});

// Board values as both sides write them: a cell as [x, y], ships as lists of their cells from the
// top or left end.
Message cell_message(Cell cell);
Message ships_message(const std::vector<Ship>& ships);

// The wire form: ", " and ": " as the only whitespace, printable ASCII as is (the slash too),
// \b \f \n \r \t, every other character as a \u escape with four lower-case hex digits (a surrogate
// pair beyond U+FFFF). The result is plain ASCII. Strings are read as UTF-8; a malformed byte is
// written as \ufffd, so any input gives valid JSON. Never throws.
std::string write_message(const Message& message);

// What a received text frame becomes: a message for the events queue, or nothing (a JSON value
// that is not an object). Text that is not JSON, malformed UTF-8 inside a string included, yields the
// "error" event "Ungültige Serverantwort.". Never throws.
std::optional<Message> read_frame(std::string_view text);

}  // namespace wz
