/*
 * Manages game rooms and the two-player match inside each one, driven by JSON requests that
 * handle_text and handle dispatch to create, join, place, attack, sonar and leave. A registry
 * keyed by room code holds the rooms. Each Room has its own mutex guarding its phase, seats and
 * turn, and replies go out through the seats' outboxes as shared frames. Locks are taken in the
 * order failures, then registry, then room, and no code path takes an earlier lock while holding a
 * later one. expire must be called periodically: it closes rooms that waited or idled too long and
 * prunes the table of failed joins per address.
 */
#include "lobby.h"

#include "room_code.h"
#include "rules/fleet_validation.h"
#include "sea.h"
#include "util/utf8.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <optional>
#include <random>
#include <vector>

namespace wz {

namespace {

// Counted in code points, not bytes, so eighteen four-byte emoji pass.
constexpr size_t MAX_NAME_LENGTH = 18;
// A player's own accepted shots needed before sonar is allowed.
constexpr int SHOTS_BEFORE_SONAR = 3;
// Upper bound on random code draws; if every draw collides with an open room, create answers
// ROOM_FAILED.
constexpr int MAX_CODE_DRAWS = 64;
// Sliding window for failed joins: because forget_old compares with >=, a failure at time t leaves
// the window at exactly t + 60 s.
constexpr auto JOIN_WINDOW = std::chrono::minutes(1);

// Drops the failures that have left the window.
void forget_old(std::deque<LobbyClock::time_point>& failures, LobbyClock::time_point now) {
  while (!failures.empty() && now - failures.front() >= JOIN_WINDOW) failures.pop_front();
}

// Returns an object holding only the "event" key; callers add the payload fields.
Message event(std::string_view name) {
  Message message = Message::object();
  message["event"] = std::string(name);
  return message;
}

// Serialises once into a shared immutable string, so send_both hands the same bytes to both
// outboxes.
Frame frame(const Message& message) { return std::make_shared<const std::string>(write_message(message)); }


// A Cell on the sea, written as [x, y] with two JSON integers; anything else is no cell.
std::optional<Cell> read_cell(const Message& value) {
  if (!value.is_array() || value.size() != 2) return std::nullopt;
  std::array<int, 2> xy{};
  for (size_t i = 0; i < 2; ++i) {
    const Message& v = value[i];
    // The unsigned form is read first, so values too large for int64 are still bounded. The bound
    // check always precedes the narrowing cast, so the int cannot wrap. Floats such as 2.0 fall
    // through to the refusal.
    if (v.is_number_unsigned()) {
      const auto n = v.get<std::uint64_t>();
      if (n >= static_cast<std::uint64_t>(BOARD_SIZE)) return std::nullopt;
      xy[i] = static_cast<int>(n);
    } else if (v.is_number_integer()) {
      const auto n = v.get<std::int64_t>();
      if (n < 0 || n >= BOARD_SIZE) return std::nullopt;
      xy[i] = static_cast<int>(n);
    } else {
      return std::nullopt;
    }
  }
  return Cell{xy[0], xy[1]};
}

// Only the structure is checked here: exactly FLEET.size() ships, each of at most BOARD_SIZE cells
// on the board. This caps the work done before is_valid_fleet judges the ships.
std::optional<Fleet> read_fleet(const Message& value) {
  if (!value.is_array() || value.size() != FLEET.size()) return std::nullopt;
  Fleet fleet;
  for (const Message& ship_json : value) {
    if (!ship_json.is_array() || ship_json.size() > static_cast<size_t>(BOARD_SIZE)) return std::nullopt;
    Ship ship;
    for (const Message& cell_value : ship_json) {
      const std::optional<Cell> cell = read_cell(cell_value);
      if (!cell) return std::nullopt;
      ship.push_back(*cell);
    }
    fleet.push_back(std::move(ship));
  }
  if (!is_valid_fleet(fleet)) return std::nullopt;
  return fleet;
}

// Code points a name must never hold, by their Unicode properties as ICU knows them: controls,
// format characters (bidi overrides and isolates, zero-width joiner and non-joiner, word joiner,
// soft hyphen, Mongolian vowel separator, tags), line and paragraph separators, surrogates, private
// use, unassigned code points and noncharacters. They reorder or hide what the opponent reads, or
// draw whatever a font makes of them. The zero-width joiner goes too, with the emoji sequences it
// builds (a family as one glyph): the game's own text field cannot produce it either, and the
// single emoji of such a sequence are still allowed. Beyond the categories, a default-ignorable code
// point that is no mark is refused: those are the Hangul fillers (letters that draw nothing), whereas
// the ignorable marks (variation selectors, which turn ❤ into ❤️) stay.
bool is_forbidden(UChar32 cp) {
  // Any code point whose general category is in this list is refused outright, before the property
  // checks below.
  switch (u_charType(cp)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
      return true;
    default:
      break;
  }
  if (u_hasBinaryProperty(cp, UCHAR_NONCHARACTER_CODE_POINT)) return true;
  return u_hasBinaryProperty(cp, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) && (U_GET_GC_MASK(cp) & U_GC_M_MASK) == 0;
}

// Braille pattern blank: a symbol by its properties, but it draws as an empty cell, which makes it
// the usual stand-in for a space where spaces are not allowed. No Unicode property marks it, so it
// is named here; every other blank is White_Space or Default_Ignorable.
constexpr UChar32 BRAILLE_BLANK = 0x2800;

// Something the opponent sees: not white space, not ignorable (drawn as nothing), not a
// non-spacing or enclosing mark (drawn only on a character before it), not the braille blank.
bool is_visible(UChar32 cp) {
  if (cp == BRAILLE_BLANK) return false;
  if (u_hasBinaryProperty(cp, UCHAR_WHITE_SPACE) || u_hasBinaryProperty(cp, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) {
    return false;
  }
  // Spacing marks (Mc) take up width of their own and so count as visible; only the Mn and Me
  // marks are excluded.
  return (U_GET_GC_MASK(cp) & (U_GC_MN_MASK | U_GC_ME_MASK)) == 0;
}

// The form in which two names count as the same: compatibility-normalised and case-folded by ICU
// (NFKC_Casefold, so that "ＡＤＭＩＲＡＬ" matches "Admiral"), with the blanks around it dropped and
// every run of blanks inside made one space, as a reader cannot count them.
std::string comparable_name(std::string_view name) {
  // Example: "  Ada \t  Lee " collapses to "Ada Lee". A blank only sets pending_space once text
  // has been collected, so leading blanks vanish. A space is only written before the next kept
  // code point, so trailing blanks vanish too.
  std::string collapsed;
  bool pending_space = false;
  for (size_t pos = 0; pos < name.size();) {
    const size_t start = pos;
    const auto cp = static_cast<UChar32>(utf8::next(name, pos));
    // An invisible mark is kept rather than treated as a blank, since it belongs to the character
    // before it.
    if (!is_visible(cp) && (U_GET_GC_MASK(cp) & U_GC_M_MASK) == 0) {
      pending_space = !collapsed.empty();
      continue;
    }
    if (pending_space) collapsed += ' ';
    pending_space = false;
    // Copies the original UTF-8 bytes of the code point rather than re-encoding it.
    collapsed.append(name.substr(start, pos - start));
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* folding = icu::Normalizer2::getNFKCCasefoldInstance(status);
  // If ICU fails at either step, the collapsed but unfolded text is returned, and names are
  // compared in that form instead.
  if (U_FAILURE(status)) return collapsed;
  const icu::UnicodeString folded = folding->normalize(
      icu::UnicodeString::fromUTF8(icu::StringPiece(collapsed.data(), static_cast<int32_t>(collapsed.size()))), status);
  if (U_FAILURE(status)) return collapsed;
  std::string result;
  folded.toUTF8String(result);
  return result;
}

// Computed once, on first use; the initialisation of a function-local static is thread-safe.
const std::string& reserved_name() {
  static const std::string name = comparable_name(COMPUTER_OPPONENT_NAME);
  return name;
}

// The refusal for a captain name, or nothing when the name is acceptable.
std::optional<std::string_view> name_problem(const Message& value, bool computer) {
  // The order of checks decides the refusal: a forbidden code point anywhere is reported before
  // blankness or length. For example, a 25-character name holding a tab gets NAME_CONTROL, not
  // NAME_TOO_LONG.
  if (!value.is_string()) return lobby_text::NAME_INVALID;
  const auto& name = value.get_ref<const std::string&>();
  if (!utf8::is_valid(name)) return lobby_text::NAME_INVALID;
  bool blank = true;
  size_t length = 0;
  // length is advanced once per decoded code point, so after the loop it holds the code-point
  // count.
  for (size_t pos = 0; pos < name.size(); ++length) {
    const auto cp = static_cast<UChar32>(utf8::next(name, pos));
    if (is_forbidden(cp)) return lobby_text::NAME_CONTROL;
    if (is_visible(cp)) blank = false;
  }
  if (blank) return lobby_text::NAME_BLANK;
  if (length > MAX_NAME_LENGTH) return lobby_text::NAME_TOO_LONG;
  // Players entered through enter_computer skip this check, so they can carry
  // COMPUTER_OPPONENT_NAME themselves.
  if (!computer && comparable_name(name) == reserved_name()) return lobby_text::NAME_RESERVED;
  return std::nullopt;
}

int random_first_player() {
  // One generator per thread, seeded once from random_device, so concurrent rooms never share
  // generator state.
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<int>(1, 2)(generator);
}

}  // namespace

// waiting until the second seat is taken, placing until both fleets are in, battle until a fleet
// is sunk, then over. Any room becomes closed through leave_room, expire or close_all.
enum class Phase { waiting, placing, battle, over, closed };

// shots counts this player's accepted attacks and gates the sonar; sonar_used makes the sonar a
// single use.
struct Seat {
  bool present = false;
  std::string name;
  Outbox outbox;
  std::optional<Sea> sea;  // this player's own fleet, fired at by the opponent
  int shots = 0;
  bool sonar_used = false;
};

// Every field except the const code is guarded by mutex, and callers lock it before calling send,
// send_both or close.
class Room {
 public:
  Room(std::string room_code, LobbyClock::time_point opened) : code(std::move(room_code)), last_move(opened) {}

  std::mutex mutex;
  const std::string code;
  Phase phase = Phase::waiting;
  std::array<Seat, 2> seats;
  // 0 means no one may move: before the battle and once it is decided. Otherwise it holds 1 or 2.
  int turn = 0;
  // The opening, the join, and since then every accepted fleet, shot and ping.
  LobbyClock::time_point last_move;

  // Seat numbers are 1-based: seat(1) is seats[0].
  Seat& seat(int number) { return seats[static_cast<size_t>(number - 1)]; }

  // Frames to a seat that is not present or has no outbox are silently dropped.
  void send(int number, const Message& message) {
    Seat& s = seat(number);
    if (s.present && s.outbox) s.outbox(frame(message));
  }
  void send_both(const Message& message) {
    const Frame f = frame(message);
    for (Seat& s : seats) {
      if (s.present && s.outbox) s.outbox(f);
    }
  }
  // Resetting the seats also clears present, so any later send to this room does nothing.
  void close() {
    phase = Phase::closed;
    seats = {};  // releases the outboxes and what they hold
  }
};

Lobby::Lobby(LobbyOptions options) : options_(std::move(options)) {}

Lobby::~Lobby() { close_all(); }

// Each player takes the next id from the counter. The player starts in no room until create or
// join seats it.
std::shared_ptr<Lobby::Player> Lobby::enter(Outbox outbox, std::string address) {
  return std::make_shared<Player>(next_player_id_++, std::move(outbox), std::move(address));
}

// The computer_ flag lets this player use the reserved name.
std::shared_ptr<Lobby::Player> Lobby::enter_computer(Outbox outbox) {
  auto player = enter(std::move(outbox));
  player->computer_ = true;
  return player;
}


bool Lobby::in_room(const Player& player) const {
  // A room that ended leaves its pointer behind until the player's next request clears it.
  if (!player.room_) return false;
  std::lock_guard lock(player.room_->mutex);
  return player.room_->phase != Phase::closed;
}

void Lobby::log(const std::string& line) const {
  if (options_.log) options_.log(line);
}

// Refusals are counted even when no outbox is left to deliver them; disconnect clears the outbox.
void Lobby::refuse(Player& player, std::string_view message) {
  ++refusals_;
  Message error = event("error");
  error["message"] = std::string(message);
  if (player.outbox_) player.outbox_(frame(error));
}

void Lobby::handle_text(Player& player, std::string_view text) {
  // With no callback and exceptions disabled, invalid JSON yields a discarded value instead of a
  // throw.
  Message message = Message::parse(text, nullptr, false);
  if (message.is_discarded()) return refuse(player, lobby_text::NOT_JSON);
  handle(player, message);
}

void Lobby::handle(Player& player, const Message& message) {
  if (!message.is_object()) return refuse(player, lobby_text::NOT_OBJECT);
  const auto action_it = message.find("action");
  if (action_it == message.end() || !action_it->is_string()) return refuse(player, lobby_text::NO_ACTION);
  const auto& action = action_it->get_ref<const std::string&>();

  // A leftover pointer to a closed room does not block a new create or join; it is cleared here
  // first.
  if (action == "create" || action == "join") {
    if (player.room_) {
      std::lock_guard lock(player.room_->mutex);
      if (player.room_->phase != Phase::closed) return refuse(player, lobby_text::ALREADY_IN_ROOM);
    }
    player.room_.reset();
    return action == "create" ? create(player, message) : join(player, message);
  }
  // Unknown actions are refused before the room is looked up, so the answer is the same whether or
  // not the player is in a room.
  if (action != "place" && action != "attack" && action != "sonar" && action != "leave") {
    return refuse(player, lobby_text::UNKNOWN_ACTION);
  }
  if (action == "leave") {
    return leave_room(player, lobby_text::OPPONENT_LEFT, "left");
  }
  if (!player.room_) return refuse(player, lobby_text::NOT_IN_ROOM);
  // This local copy keeps the Room alive while its mutex is held, even if player.room_ is reset.
  const std::shared_ptr<Room> room = player.room_;
  std::unique_lock lock(room->mutex);
  // The opponent left or expire closed the room since the player's last request; the stale pointer
  // is dropped.
  if (room->phase == Phase::closed) {
    lock.unlock();
    player.room_.reset();
    return refuse(player, lobby_text::NOT_IN_ROOM);
  }
  // place, attack and sonar run with the room mutex held and rely on it.
  if (action == "place") return place(player, *room, message);
  if (action == "attack") return attack(player, *room, message);
  return sonar(player, *room, message);
}

// The caller must hold the room mutex. Copying the outbox into the seat is what lets the room send
// to this player.
void Lobby::seat_player(const std::shared_ptr<Room>& room, Player& player, int number, std::string name) {
  Seat& seat = room->seat(number);
  seat.present = true;
  seat.name = std::move(name);
  seat.outbox = player.outbox_;
  player.room_ = room;
  player.number_ = number;
  player.ever_seated_ = true;
}

// The name is validated before any lock is taken.
void Lobby::create(Player& player, const Message& message) {
  const auto name_it = message.find("name");
  if (name_it == message.end()) return refuse(player, lobby_text::NAME_INVALID);
  if (const auto problem = name_problem(*name_it, player.computer_)) return refuse(player, *problem);

  std::shared_ptr<Room> room;
  size_t open = 0;
  {
    std::lock_guard registry(registry_mutex_);
    if (rooms_.size() >= options_.max_rooms) return refuse(player, lobby_text::SERVER_FULL);
    std::string code;
    try {
      // Draws until a code is free, for at most MAX_CODE_DRAWS draws. If random_room_code throws,
      // the code is cleared and create answers ROOM_FAILED.
      for (int draw = 0; draw < MAX_CODE_DRAWS && (code.empty() || rooms_.contains(code)); ++draw) {
        code = random_room_code();
      }
    } catch (const std::exception&) {
      code.clear();
    }
    if (code.empty() || rooms_.contains(code)) return refuse(player, lobby_text::ROOM_FAILED);
    // last_move starts at the opening, so waiting_room_limit counts from here.
    room = std::make_shared<Room>(code, options_.now());
    // The room enters the registry unseated, but the registry lock is held until seat 1 is filled,
    // so take_seat cannot find it half-built.
    rooms_.emplace(code, room);
    open = rooms_.size();

    std::lock_guard lock(room->mutex);
    seat_player(room, player, 1, name_it->get<std::string>());
    Message created = event("room_created");
    created["code"] = room->code;
    created["player"] = 1;
    room->send(1, created);
  }
  // Logging and on_room_waiting run after both locks are released. The callback may call back into
  // the lobby, such as is_waiting, which takes the registry mutex again.
  log("room " + room->code + " opened by #" + std::to_string(player.id()) + " (" + std::to_string(open) + " open)");
  if (options_.on_room_waiting) options_.on_room_waiting(room->code);
}

void Lobby::join(Player& player, const Message& message) {
  const auto name_it = message.find("name");
  if (name_it == message.end()) return refuse(player, lobby_text::NAME_INVALID);
  if (const auto problem = name_problem(*name_it, player.computer_)) return refuse(player, *problem);
  const auto code_it = message.find("code");
  const bool well_formed = code_it != message.end() && code_it->is_string() &&
                           is_well_formed_room_code(code_it->get_ref<const std::string&>());

  // Held from the check to the count, so that the connections of one address cannot slip more
  // tries past the limit between them.
  std::unique_lock failures(failures_mutex_, std::defer_lock);
  // A limit of 0 turns the limiter off: no lock is taken and the clock is not read.
  const bool limited = options_.failed_joins_per_minute > 0;
  const LobbyClock::time_point now = limited ? options_.now() : LobbyClock::time_point{};
  if (limited) {
    failures.lock();
    // Checked before the code is tried, so a limited player is refused even when the code is
    // correct.
    if (join_limit_reached(player, now)) return refuse(player, lobby_text::JOIN_LIMIT);
  }
  const std::optional<std::string_view> problem =
      well_formed ? take_seat(player, code_it->get_ref<const std::string&>(), name_it->get<std::string>())
                  : lobby_text::CODE_INVALID;
  // A successful join records nothing; only failures count toward the limit.
  if (!problem) return;
  // A malformed code counts as a failure too, the same as a code that names no open room.
  if (limited) note_failed_join(player, now);
  refuse(player, *problem);
}

// The caller must hold failures_mutex_. The limit applies per player and per address. For example,
// with a limit of 10, a player with 2 failures is still refused if other connections from the same
// address made 10. A player with an empty address is limited only by its own failures.
bool Lobby::join_limit_reached(Player& player, LobbyClock::time_point now) {
  const size_t limit = options_.failed_joins_per_minute;
  forget_old(player.failed_joins_, now);
  if (player.failed_joins_.size() >= limit) return true;
  if (player.address_.empty()) return false;
  const auto found = failures_by_address_.find(player.address_);
  if (found == failures_by_address_.end()) return false;
  forget_old(found->second, now);
  // An address whose failures have all aged out is removed here, as well as in expire.
  if (found->second.empty()) {
    failures_by_address_.erase(found);
    return false;
  }
  return found->second.size() >= limit;
}

void Lobby::note_failed_join(Player& player, LobbyClock::time_point now) {
  player.failed_joins_.push_back(now);
  if (player.address_.empty()) return;
  // Each address holds at most `limit` times (a limited address makes no more tries), and expire()
  // drops the addresses whose last failure is a minute old: the table stays as small as the
  // number of addresses that failed within the last minute.
  failures_by_address_[player.address_].push_back(now);
}

// Takes the registry and then the room, the same order as create and expire. A missing, full,
// decided or closed room all get the same ROOM_UNAVAILABLE.
std::optional<std::string_view> Lobby::take_seat(Player& player, const std::string& code, const std::string& name) {
  std::lock_guard registry(registry_mutex_);
  const auto found = rooms_.find(code);
  if (found == rooms_.end()) return lobby_text::ROOM_UNAVAILABLE;
  const std::shared_ptr<Room> room = found->second;
  std::lock_guard lock(room->mutex);
  if (room->phase != Phase::waiting) return lobby_text::ROOM_UNAVAILABLE;

  seat_player(room, player, 2, name);
  room->phase = Phase::placing;
  // Reset at the join, so idle_match_limit counts from here.
  room->last_move = options_.now();

  Message joined = event("room_joined");
  joined["code"] = room->code;
  joined["player"] = 2;
  room->send(2, joined);
  Message setup = event("game_setup");
  setup["players"] = Message::array();
  // Both players receive both numbers and names.
  for (int number : {1, 2}) setup["players"].push_back(Message{{"number", number}, {"name", room->seat(number).name}});
  room->send_both(setup);
  log("room " + room->code + " joined by #" + std::to_string(player.id()));
  return std::nullopt;
}

void Lobby::place(Player& player, Room& room, const Message& message) {
  if (room.phase == Phase::waiting) return refuse(player, lobby_text::WAIT_FOR_OPPONENT);
  if (room.phase == Phase::over) return refuse(player, lobby_text::DECIDED);
  Seat& seat = room.seat(player.number_);
  // A second fleet from the same seat is refused, and so is any fleet once the battle has begun.
  if (room.phase != Phase::placing || seat.sea) return refuse(player, lobby_text::FLEET_ALREADY_IN);
  const auto ships_it = message.find("ships");
  if (ships_it == message.end()) return refuse(player, lobby_text::FLEET_INVALID);
  std::optional<Fleet> fleet = read_fleet(*ships_it);
  if (!fleet) return refuse(player, lobby_text::FLEET_INVALID);
  seat.sea.emplace(std::move(*fleet));
  room.last_move = options_.now();

  Message ready = event("ready_status");
  ready["players"] = Message::array();
  for (int number : {1, 2}) {
    ready["players"].push_back(Message{{"number", number}, {"ready", room.seat(number).sea.has_value()}});
  }
  room.send_both(ready);
  // The battle starts only once both seats hold a sea. Which player moves first is chosen at
  // random.
  if (room.seat(1).sea && room.seat(2).sea) {
    room.phase = Phase::battle;
    room.turn = random_first_player();
    Message started = event("game_started");
    started["turn"] = room.turn;
    room.send_both(started);
    log("room " + room.code + " battle begins");
  }
}

void Lobby::attack(Player& player, Room& room, const Message& message) {
  if (room.phase == Phase::over) return refuse(player, lobby_text::DECIDED);
  if (room.phase != Phase::battle) return refuse(player, lobby_text::NOT_STARTED);
  if (room.turn != player.number_) return refuse(player, lobby_text::NOT_YOUR_TURN);
  const auto target_it = message.find("target");
  const std::optional<Cell> target = target_it == message.end() ? std::nullopt : read_cell(*target_it);
  if (!target) return refuse(player, lobby_text::TARGET_INVALID);
  const int opponent = 3 - player.number_;
  // The battle phase is only reached once both seats hold a sea, so the opponent's sea is set
  // here.
  Sea& sea = *room.seat(opponent).sea;
  // A repeated cell is refused without using up the turn or counting as a shot.
  if (sea.fired_at(*target)) return refuse(player, lobby_text::ALREADY_FIRED);

  const ShotOutcome outcome = sea.fire(*target);
  room.last_move = options_.now();
  // Only accepted shots count toward SHOTS_BEFORE_SONAR.
  ++room.seat(player.number_).shots;
  Message result = event("attack_result");
  result["attacker"] = player.number_;
  result["target"] = cell_message(*target);
  result["result"] = outcome.hit ? "hit" : "miss";
  if (outcome.sunk_ship) {
    result["sunk_cells"] = Message::array();
    for (const Cell& c : sea.fleet()[*outcome.sunk_ship]) result["sunk_cells"].push_back(cell_message(c));
  }
  // Sinking the whole fleet ends the game: the turn becomes 0 and the attacker is named winner.
  if (outcome.fleet_sunk) {
    room.phase = Phase::over;
    room.turn = 0;
    result["turn"] = nullptr;
    result["winner"] = player.number_;
  } else {
    // A hit keeps the turn and a miss passes it. For example, if player 1 hits, turn stays 1; if
    // player 1 misses, turn becomes 2.
    room.turn = outcome.hit ? player.number_ : opponent;
    result["turn"] = room.turn;
  }
  room.send_both(result);
  if (outcome.fleet_sunk) log("room " + room.code + " decided");
}

void Lobby::sonar(Player& player, Room& room, const Message& message) {
  if (room.phase == Phase::over) return refuse(player, lobby_text::DECIDED);
  if (room.phase != Phase::battle) return refuse(player, lobby_text::NOT_STARTED);
  if (room.turn != player.number_) return refuse(player, lobby_text::NOT_YOUR_TURN);
  Seat& own = room.seat(player.number_);
  if (own.sonar_used) return refuse(player, lobby_text::SONAR_USED);
  if (own.shots < SHOTS_BEFORE_SONAR) return refuse(player, lobby_text::SONAR_NOT_READY);
  const auto center_it = message.find("center");
  const std::optional<Cell> center = center_it == message.end() ? std::nullopt : read_cell(*center_it);
  if (!center) return refuse(player, lobby_text::TARGET_INVALID);

  const int opponent = 3 - player.number_;
  // The sonar always passes the turn and is not counted as a shot.
  own.sonar_used = true;
  room.last_move = options_.now();
  room.turn = opponent;
  Message result = event("sonar_result");
  result["center"] = cell_message(*center);
  result["signal"] = std::string(room.seat(opponent).sea->echo(*center));
  result["turn"] = room.turn;
  // Only the user sees the center and the signal; the opponent learns only that the sonar was
  // used.
  room.send(player.number_, result);
  Message used = event("sonar_used");
  used["turn"] = room.turn;
  room.send(opponent, used);
}

// The pointer is moved out of the player first, so a second leave answers NOT_IN_ROOM.
void Lobby::leave_room(Player& player, std::string_view reason_for_opponent, std::string_view log_reason) {
  const std::shared_ptr<Room> room = std::move(player.room_);
  player.room_.reset();
  if (!room) return refuse(player, lobby_text::NOT_IN_ROOM);
  {
    std::lock_guard lock(room->mutex);
    // No refusal is sent here: the player already got the opponent's notice and the room is gone.
    if (room->phase == Phase::closed) return;  // the opponent ended it first
    Message left = event("opponent_left");
    left["message"] = std::string(reason_for_opponent);
    room->send(3 - player.number_, left);
    room->close();
  }
  // Called after the room mutex is released, because forget takes the registry mutex. Taking it
  // while holding a room lock would invert the order that create and expire use.
  forget(room);
  log("room " + room->code + " closed: #" + std::to_string(player.id()) + " " + std::string(log_reason));
}

void Lobby::disconnect(Player& player) {
  if (player.room_) leave_room(player, lobby_text::OPPONENT_LOST, "disconnected");
  // Cleared after leave_room, so nothing more is sent to the departed connection, refusals
  // included.
  player.outbox_ = nullptr;
}

void Lobby::forget(const std::shared_ptr<Room>& room) {
  std::lock_guard registry(registry_mutex_);
  const auto found = rooms_.find(room->code);
  // Erases only if the entry still points at this very room, so another room under the same code
  // stays.
  if (found != rooms_.end() && found->second == room) rooms_.erase(found);
}

// Empties the registry under its lock, then closes each room under its own mutex. No notice is
// sent to the players.
void Lobby::close_all() {
  std::unordered_map<std::string, std::shared_ptr<Room>> rooms;
  {
    std::lock_guard registry(registry_mutex_);
    rooms.swap(rooms_);
  }
  for (auto& [code, room] : rooms) {
    std::lock_guard lock(room->mutex);
    room->close();
  }
}

// A limit of 0 disables that check. With waiting_room_limit at 15 min, a room opened at t that
// nobody joined closes at the first call with now >= t + 15 min. Rooms in placing, battle or over
// use idle_match_limit instead. Returns the number of rooms closed.
size_t Lobby::expire(LobbyClock::time_point now) {
  const auto overdue = [now](std::chrono::milliseconds limit, LobbyClock::time_point since) {
    return limit.count() > 0 && now - since >= limit;
  };
  std::vector<std::string> closed;
  {
    std::lock_guard registry(registry_mutex_);
    for (auto it = rooms_.begin(); it != rooms_.end();) {
      Room& room = *it->second;
      // Each room mutex is taken inside the registry lock, the same order as create and take_seat.
      std::unique_lock lock(room.mutex);
      std::string_view message;
      if (room.phase == Phase::waiting && overdue(options_.waiting_room_limit, room.last_move)) {
        message = lobby_text::NOBODY_JOINED;
      } else if (room.phase != Phase::waiting && room.phase != Phase::closed &&
                 overdue(options_.idle_match_limit, room.last_move)) {
        message = lobby_text::MATCH_IDLE;
      }
      if (message.empty()) {
        ++it;
        continue;
      }
      Message notice = event("room_closed");
      notice["message"] = std::string(message);
      room.send_both(notice);
      room.close();
      closed.push_back(room.code + (message == lobby_text::NOBODY_JOINED ? " closed: nobody joined" : " closed: nobody moved"));
      // Unlocked before the erase, which may drop the last reference to the Room and destroy its
      // mutex.
      lock.unlock();
      it = rooms_.erase(it);
    }
  }
  {
    // Prunes every address whose failures have all left the window, even if that address never
    // tries again.
    std::lock_guard failures(failures_mutex_);
    for (auto it = failures_by_address_.begin(); it != failures_by_address_.end();) {
      forget_old(it->second, now);
      it = it->second.empty() ? failures_by_address_.erase(it) : std::next(it);
    }
  }
  // Logged after both locks are released.
  for (const std::string& line : closed) log("room " + line);
  return closed.size();
}

size_t Lobby::tracked_addresses() const {
  std::lock_guard failures(failures_mutex_);
  return failures_by_address_.size();
}

size_t Lobby::open_rooms() const {
  std::lock_guard registry(registry_mutex_);
  return rooms_.size();
}

// The shared_ptr is copied and the registry released before the room mutex is taken, so only one
// lock is held at a time.
bool Lobby::is_waiting(const std::string& code) const {
  std::shared_ptr<Room> room;
  {
    std::lock_guard registry(registry_mutex_);
    const auto found = rooms_.find(code);
    if (found == rooms_.end()) return false;
    room = found->second;
  }
  std::lock_guard lock(room->mutex);
  return room->phase == Phase::waiting;
}

}  // namespace wz
