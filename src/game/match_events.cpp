#include "main/game_app.h"

#include "network/network_client.h"
#include "ui/screens/board_geometry.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

namespace wz {

// How members are read. A message of a known event whose required member is missing or cannot be
// read is ignored as a whole: every handler reads and checks all its members before it changes a
// field, so nothing is ever half-applied and nothing is thrown.
//  - integer: a JSON integer, or a string of decimal digits only, within int range;
//  - as sent (player numbers that are compared, not converted): only a JSON integer within int
//    range is a player number; anything else, null included, is no value;
//  - cell: an array of exactly two JSON integers, each 0 to 9;
//  - text: a JSON string unchanged, any other value as its compact JSON text (42 gives "42");
//  - truth value: false, null, 0, "" and empty arrays and objects are no, everything else yes.
// For a member with a default ("message", "sunk_cells", "turn" and "winner" of "attack_result"),
// null means the same as a missing member: the default.
namespace {

const Message* member(const Message& message, const char* key) {
  const auto it = message.find(key);
  return it == message.end() ? nullptr : &*it;
}

bool present(const Message* value) { return value != nullptr && !value->is_null(); }

std::optional<int> json_int(const Message& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return static_cast<int>(n);
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max()) return static_cast<int>(n);
  }
  return std::nullopt;
}

std::optional<int> read_integer(const Message* value) {
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) return json_int(*value);
  const auto& digits = value->get_ref<const std::string&>();
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int n = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

std::optional<int> as_sent_player(const Message* value) {
  if (value == nullptr) return std::nullopt;
  return json_int(*value);
}

std::optional<Cell> read_cell(const Message* value) {
  if (value == nullptr || !value->is_array() || value->size() != 2) return std::nullopt;
  const auto x = json_int((*value)[0]);
  const auto y = json_int((*value)[1]);
  if (!x || !y) return std::nullopt;
  const Cell cell{*x, *y};
  if (!on_sea(cell)) return std::nullopt;
  return cell;
}

std::string text_of(const Message& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, Message::error_handler_t::replace);
}

std::string text_or(const Message* value, const char* fallback) {
  return present(value) ? text_of(*value) : std::string(fallback);
}

bool truth(const Message& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  // nlohmann counts a string as one value, not as a container, so its `empty` is always false.
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  return true;
}

struct AttackResult {
  int attacker = 0;
  Cell target;
  std::string result;
  std::vector<Cell> sunk_cells;
  std::optional<int> turn;
  std::optional<int> winner;
};

std::optional<AttackResult> read_attack(const Message& message) {
  AttackResult attack;
  const auto attacker = read_integer(member(message, "attacker"));
  const auto target = read_cell(member(message, "target"));
  const Message* result = member(message, "result");
  if (!attacker || !target || result == nullptr) return std::nullopt;
  attack.attacker = *attacker;
  attack.target = *target;
  attack.result = text_of(*result);
  if (const Message* sunk = member(message, "sunk_cells"); present(sunk)) {
    if (!sunk->is_array()) return std::nullopt;
    for (const Message& entry : *sunk) {
      const auto cell = read_cell(&entry);
      if (!cell) return std::nullopt;
      attack.sunk_cells.push_back(*cell);
    }
  }
  attack.turn = as_sent_player(member(message, "turn"));
  attack.winner = as_sent_player(member(message, "winner"));
  return attack;
}

// The entries of "players" as (number, `other`) members; nothing unless it is a list of objects that
// each hold both.
std::optional<std::vector<std::pair<const Message*, const Message*>>> read_players(const Message& message,
                                                                                  const char* other) {
  const Message* list = member(message, "players");
  if (list == nullptr || !list->is_array()) return std::nullopt;
  std::vector<std::pair<const Message*, const Message*>> entries;
  for (const Message& entry : *list) {
    if (!entry.is_object()) return std::nullopt;
    const Message* number = member(entry, "number");
    const Message* value = member(entry, other);
    if (number == nullptr || value == nullptr) return std::nullopt;
    entries.emplace_back(number, value);
  }
  return entries;
}

}  // namespace

void GameApp::process_network() {
  if (!network) return;
  // The batch is taken first: applying an event must never touch the queue being walked, and a
  // client that an event replaced or dropped gets none of its remaining events applied.
  NetworkClient* const source = network.get();
  const std::vector<Message> batch = source->poll();
  for (const Message& message : batch) {
    if (network.get() != source) break;
    apply_event(message);
  }
}

void GameApp::apply_event(const Message& message) {
  if (!message.is_object()) return;
  const Message* name = member(message, "event");
  if (name == nullptr || !name->is_string()) return;
  const auto& event = name->get_ref<const std::string&>();

  if (event == "transport_connected") {
    status = "Verbindung steht …";
  } else if (event == "transport_retry") {
    status = "Internetserver nicht erreichbar — versuche Heimnetz …";
  } else if (event == "transport_error") {
    status = "Server nicht erreichbar. Prüfe deine Internetverbindung.";
  } else if (event == "transport_closed") {
    if (state == "menu" || state == "online") return;
    status = "Verbindung zum Server getrennt.";
    state = "online";
  } else if (event == "error") {
    status = text_or(member(message, "message"), "Unbekannter Fehler.");
  } else if (event == "room_created" || event == "room_joined") {
    const Message* code = member(message, "code");
    const auto number = read_integer(member(message, "player"));
    if (code == nullptr || !number) return;
    room_code = text_of(*code);
    player = *number;
    state = "lobby";
    status = player == 1 ? "Warte auf den zweiten Kapitän …" : "Raum gefunden.";
  } else if (event == "game_setup") {
    const auto entries = read_players(message, "name");
    if (!entries) return;
    std::map<int, std::string> names;
    for (const auto& [number, captain] : *entries) {
      const auto n = read_integer(number);
      if (!n) return;
      names[*n] = text_of(*captain);
    }
    players = std::move(names);
    clear_fleet_and_battle();
    // A new match starts with the first ship in hand; the room and `scan_started` stay.
    selected_ship = 0;
    state = "placement";
    status = "Platziere deine fünf Schiffe selbst.";
  } else if (event == "ready_status") {
    const auto entries = read_players(message, "ready");
    if (!entries) return;
    const bool opponent_ready = std::any_of(entries->begin(), entries->end(), [&](const auto& entry) {
      return as_sent_player(entry.first) != player && truth(*entry.second);
    });
    if (opponent_ready && !ready) status = "Der Gegner ist bereit. Deine Flotte fehlt noch.";
  } else if (event == "game_started") {
    const auto first = read_integer(member(message, "turn"));
    if (!first) return;
    turn = *first;
    state = "battle";
    status = *turn == player ? "Du beginnst!" : "Der Gegner beginnt.";
  } else if (event == "attack_result") {
    apply_attack(message);
  } else if (event == "sonar_result") {
    const auto center = read_cell(member(message, "center"));
    const Message* signal = member(message, "signal");
    const auto next = read_integer(member(message, "turn"));
    if (!center || signal == nullptr || !next) return;
    const std::string echo = text_of(*signal);
    scan_info = std::make_pair(*center, echo);
    scan_started = ticks();
    sonar_used = true;
    sonar_mode = false;
    turn = *next;
    if (echo == "stark") {
      status = "Starkes Echo — ein Schiff ist sehr nah.";
    } else if (echo == "schwach") {
      status = "Schwaches Echo — ein Schiff ist in der Umgebung.";
    } else if (echo == "stille") {
      status = "Stille — kein Schiff in der Nähe.";
    } else {
      status = "Hydrophon-Ping abgeschlossen.";
    }
  } else if (event == "sonar_used") {
    const auto next = read_integer(member(message, "turn"));
    if (!next) return;
    turn = *next;
    status = "Der Gegner hat sein Hydrophon eingesetzt. Du bist am Zug.";
  } else if (event == "room_closed" || event == "opponent_left") {
    // The client stays and the match fields stay as they are: the next room replaces both.
    status = text_or(member(message, "message"), "Der Raum wurde geschlossen.");
    state = "online";
  }
}

void GameApp::apply_attack(const Message& message) {
  const auto attack = read_attack(message);
  if (!attack) return;
  const bool own_shot = attack->attacker == player;
  if (own_shot) ++shots_fired;
  Marks& marks = own_shot ? enemy_marks : own_marks;
  const Point origin = own_shot ? ENEMY_BOARD_ORIGIN : OWN_BOARD_ORIGIN;
  effects.push_back(Effect{cell_centre(origin, attack->target), attack->result, ticks()});
  marks[attack->target] = attack->result;
  for (const Cell& cell : attack->sunk_cells) marks[cell] = "sunk";
  turn = attack->turn;
  winner = attack->winner;

  const bool hit = attack->result == "hit";
  if (winner) {
    status = *winner == player ? "Sieg! Die gegnerische Flotte ist versenkt." : "Deine Flotte wurde versenkt.";
  } else if (own_shot) {
    status = hit ? "TREFFER — du darfst noch einmal!" : "Daneben. Der Gegner ist am Zug.";
  } else {
    status = hit ? "Treffer gegen dich — der Gegner bleibt am Zug." : "Der Gegner verfehlt. Du bist am Zug!";
  }
}

void GameApp::fire_or_scan(Cell cell) {
  if (winner || turn != player || !network) return;
  const Message at = cell_message(cell);
  if (sonar_mode) {
    // Armed until the answer arrives; a second click pings again, and the server decides.
    network->send("sonar", {{"center", at}});
    status = "Hydrophon lauscht …";
  } else if (!enemy_marks.contains(cell)) {
    network->send("attack", {{"target", at}});
    status = "Torpedo unterwegs …";
  }
}

void GameApp::toggle_sonar() {
  sonar_mode = !sonar_mode;
  status = sonar_mode ? "Wähle ein Feld für den Hydrophon-Ping." : "Hydrophon abgebrochen.";
}

}  // namespace wz
