#pragma once
// A game server started in-process on 127.0.0.1 with a free port, clients for it, and a checker
// of every event's keys and JSON types.

#include "game_server.h"
#include "rules/fleet.h"
#include "test_client.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace wz::test {

inline ServerOptions test_options() {
  ServerOptions options;
  options.port = 0;
  options.threads = 2;
  options.log = false;
  return options;
}

// Fails the test when `message` is not exactly an event of this name with the keys and JSON types
// that the client relies on (required keys present, no keys beyond the table).
inline void check_event_shape(const Message& message, const std::string& event) {
  ASSERT_TRUE(message.is_object()) << message.dump();
  ASSERT_EQ(message.value("event", ""), event) << message.dump();
  enum class Type { string, integer, integer_or_null, cell, cells, named_players, ready_players };
  struct Key {
    const char* name;
    Type type;
    bool required;
  };
  static const std::map<std::string, std::vector<Key>> table = {
      {"room_created", {{"code", Type::string, true}, {"player", Type::integer, true}}},
      {"room_joined", {{"code", Type::string, true}, {"player", Type::integer, true}}},
      {"game_setup", {{"players", Type::named_players, true}}},
      {"ready_status", {{"players", Type::ready_players, true}}},
      {"game_started", {{"turn", Type::integer, true}}},
      {"attack_result",
       {{"attacker", Type::integer, true}, {"target", Type::cell, true}, {"result", Type::string, true},
        {"sunk_cells", Type::cells, false}, {"turn", Type::integer_or_null, false},
        {"winner", Type::integer_or_null, false}}},
      {"sonar_result", {{"center", Type::cell, true}, {"signal", Type::string, true}, {"turn", Type::integer, true}}},
      {"sonar_used", {{"turn", Type::integer, true}}},
      {"opponent_left", {{"message", Type::string, false}}},
      {"room_closed", {{"message", Type::string, false}}},
      {"error", {{"message", Type::string, false}}},
  };
  const auto keys = table.find(event);
  ASSERT_NE(keys, table.end()) << "no such event: " << event;
  const auto is_cell = [](const Message& v) {
    return v.is_array() && v.size() == 2 && v[0].is_number_integer() && v[1].is_number_integer() && v[0] >= 0 &&
           v[0] < 10 && v[1] >= 0 && v[1] < 10;
  };
  const auto is_players = [](const Message& v, const char* second, bool (Message::*type)() const noexcept) {
    if (!v.is_array() || v.size() != 2) return false;
    for (size_t i = 0; i < 2; ++i) {
      const Message& p = v[i];
      if (!p.is_object() || p.size() != 2 || !p.contains("number") || !p["number"].is_number_integer() ||
          p["number"] != static_cast<int>(i + 1) || !p.contains(second) || !(p[second].*type)()) {
        return false;
      }
    }
    return true;
  };
  size_t known = 1;
  for (const Key& key : keys->second) {
    if (!message.contains(key.name)) {
      EXPECT_FALSE(key.required) << event << " lacks " << key.name << ": " << message.dump();
      continue;
    }
    ++known;
    const Message& v = message[key.name];
    bool ok = false;
    switch (key.type) {
      case Type::string: ok = v.is_string(); break;
      case Type::integer: ok = v.is_number_integer(); break;
      case Type::integer_or_null: ok = v.is_number_integer() || v.is_null(); break;
      case Type::cell: ok = is_cell(v); break;
      case Type::cells: ok = v.is_array() && !v.empty() && std::all_of(v.begin(), v.end(), is_cell); break;
      case Type::named_players: ok = is_players(v, "name", &Message::is_string); break;
      case Type::ready_players: ok = is_players(v, "ready", &Message::is_boolean); break;
    }
    EXPECT_TRUE(ok) << event << "." << key.name << " has the wrong type: " << message.dump();
  }
  EXPECT_EQ(message.size(), known) << event << " has keys beyond the table: " << message.dump();
}

class Player : public TestClient {
 public:
  using TestClient::TestClient;

  // The next event, which must be `event` with the shape of its table row.
  Message expect(const std::string& event) {
    const std::optional<Message> message = next();
    if (!message) {
      ADD_FAILURE() << "no " << event << " arrived";
      return Message::object();
    }
    check_event_shape(*message, event);
    return *message;
  }

  // The next event must be "error" with exactly this message.
  void expect_error(std::string_view text, const std::string& context = "") {
    const Message error = expect("error");
    EXPECT_EQ(error.value("message", ""), text) << context;
  }
};

inline Message action(std::string_view name, Members members = {}) { return make_message(name, members); }

inline Message cells_json(const Ship& ship) {
  Message cells = Message::array();
  for (const Cell& c : ship) cells.push_back(Message::array({c.x, c.y}));
  return cells;
}

inline Message fleet_json(const Fleet& fleet) {
  Message ships = Message::array();
  for (const Ship& ship : fleet) ships.push_back(cells_json(ship));
  return ships;
}

// Ships along the left edge in rows 0, 2, 4, 6, 8.
inline Fleet stacked_fleet() {
  Fleet fleet;
  for (size_t i = 0; i < FLEET.size(); ++i) fleet.push_back(ship_cells({0, 2 * static_cast<int>(i)}, FLEET[i], true));
  return fleet;
}

// Polls `condition` until it holds or two seconds pass: the server acts on its own threads.
template <class Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

}  // namespace wz::test
