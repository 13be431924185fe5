/*
 * Builds outgoing messages as ordered JSON objects, writes them in one fixed ASCII text form, and
 * turns received text frames into messages. write_message walks the value recursively through
 * write_value, which hands every key and string to write_string and leaves numbers, booleans and
 * null to the library's own dump. read_frame parses without exceptions, so every input gives
 * either a message or nothing.
 */
#include "network/protocol.h"

#include "util/utf8.h"

namespace wz {

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += HEX_DIGITS[(unit >> shift) & 0xF];
}

void write_string(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t pos = 0; pos < text.size();) {
    // Malformed UTF-8 decodes to U+FFFD, so a broken name still leaves as valid, plain-ASCII JSON.
    const char32_t cp = utf8::next(text, pos);
    switch (cp) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\b': out += "\\b"; break;
      case U'\f': out += "\\f"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      default:
        // Printable ASCII passes unchanged, the slash included.
        if (cp >= 0x20 && cp <= 0x7E) {
          out += static_cast<char>(cp);
        } else if (cp <= 0xFFFF) {
          // Control characters, non-ASCII BMP code points and U+FFFD each take a single escape.
          append_u_escape(out, static_cast<unsigned>(cp));
        } else {
          const unsigned offset = static_cast<unsigned>(cp) - 0x10000;
          append_u_escape(out, 0xD800 + (offset >> 10));
          append_u_escape(out, 0xDC00 + (offset & 0x3FF));
        }
    }
  }
  out += '"';
}

void write_value(std::string& out, const Message& value) {
  switch (value.type()) {
    case Message::value_t::object: {
      out += '{';
      bool first = true;
      // An ordered_json object yields its members in insertion order, so "action" stays first.
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ", ";
        first = false;
        write_string(out, key);
        out += ": ";
        write_value(out, member);
      }
      out += '}';
      break;
    }
    case Message::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ", ";
        first = false;
        write_value(out, element);
      }
      out += ']';
      break;
    }
    case Message::value_t::string:
      write_string(out, value.get_ref<const std::string&>());
      break;
    default:
      // Numbers, booleans and null have no characters to escape; the library's form is already
      // plain decimal for integers.
      out += value.dump();
  }
}

}  // namespace

Message make_message(std::string_view action, const Members& members) {
  Message message = Message::object();
  message["action"] = std::string(action);
  // A key given twice keeps its first position but the later value; a member named "action"
  // replaces the action.
  for (const auto& [key, value] : members) message[key] = value;
  return message;
}

Message cell_message(Cell cell) { return Message::array({cell.x, cell.y}); }

Message ships_message(const std::vector<Ship>& ships) {
  Message list = Message::array();
  for (const Ship& ship : ships) {
    Message cells = Message::array();
    for (const Cell& c : ship) cells.push_back(cell_message(c));
    list.push_back(std::move(cells));
  }
  return list;
}

std::string write_message(const Message& message) {
  std::string out;
  out.reserve(64);
  write_value(out, message);
  return out;
}

std::optional<Message> read_frame(std::string_view text) {
  // The parser rejects malformed UTF-8 inside strings, so such a frame counts as not JSON.
  Message value = Message::parse(text, nullptr, false);
  // Unparsable text becomes an error event for the queue rather than nothing.
  if (value.is_discarded()) return Message{{"event", "error"}, {"message", "Ungültige Serverantwort."}};
  // Valid JSON that is not an object, such as an array or a number, is dropped.
  if (!value.is_object()) return std::nullopt;
  return value;
}

}  // namespace wz
