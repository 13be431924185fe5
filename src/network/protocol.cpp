#include "network/protocol.h"

namespace wz {

Message make_message(std::string_view action, const Members& members) {
  Message message = Message::object();
  message["action"] = std::string(action);
  for (const auto& [key, value] : members) message[key] = value;
  return message;
}

// Placeholder until the exact writer lands.
std::string write_message(const Message& message) { return message.dump(); }

std::optional<Message> read_frame(std::string_view text) {
  Message value = Message::parse(text, nullptr, false);
  if (value.is_discarded()) return Message{{"event", "error"}, {"message", "Ungültige Serverantwort."}};
  if (!value.is_object()) return std::nullopt;
  return value;
}

}  // namespace wz
