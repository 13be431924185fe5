/*
 * Reads and writes one persisted flag in the settings file at config_.settings_path. Loading reads
 * the whole file, accepts it only as valid UTF-8 holding a JSON object, and judges the member by
 * the truthiness rules below; any read, encoding or parse problem yields false. Saving truncates
 * the file and writes an object holding only that flag, so any other members are lost.
 */
#include "main/game_app.h"

#include "util/utf8.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <sstream>

namespace wz {

namespace {

constexpr std::string_view TUTORIAL_KEY = "online_tutorial_seen";

// Truth as the flag has always been read: empty and zero values are false, everything else true.
bool truth_value(const nlohmann::json& value) {
  // A string counts by length, not content: "0" and "false" are both true, while 0 and 0.0 are
  // false.
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return false;
    case nlohmann::json::value_t::boolean:
      return value.get<bool>();
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return value.get<double>() != 0.0;
    case nlohmann::json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
      return !value.empty();
    default:
      return false;
  }
}

}  // namespace

bool GameApp::load_tutorial_seen() const {
  std::ifstream in(config_.settings_path, std::ios::binary);
  if (!in) return false;
  // Through a string stream: GCC 12's Release build flags istreambuf_iterator with a false
  // null-dereference warning.
  std::ostringstream content;
  content << in.rdbuf();
  const std::string text = std::move(content).str();
  if (in.bad() || !utf8::is_valid(text)) return false;
  // With exceptions disabled, malformed JSON yields a discarded value instead of throwing.
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return false;
  const auto member = document.find(TUTORIAL_KEY);
  return member != document.end() && truth_value(*member);
}

void GameApp::save_tutorial_seen() const {
  std::error_code ignored;
  // A failure here is ignored; the open below then fails and saving silently does nothing.
  std::filesystem::create_directories(config_.settings_path.parent_path(), ignored);
  std::ofstream out(config_.settings_path, std::ios::binary | std::ios::trunc);
  if (!out) return;
  out << "{\"online_tutorial_seen\": true}";
}

}  // namespace wz
