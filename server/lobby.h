#pragma once
// The rooms of the game server and the match inside each: every request of a player, from
// "create" to "leave", and every event the players receive. Independent of the transport: a
// WebSocket connection and the computer opponent are both just a Player with an outbox.
//
// Thread safety: calls for different players may come from any threads at once. Calls for one
// player must not overlap (a connection's strand or the bot's strand guarantees it). Outboxes are
// called while a room is locked and must only queue the frame, never call back into the lobby.

#include "network/protocol.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace wz {

// Receives the exact text of one outgoing frame.
using Frame = std::shared_ptr<const std::string>;
using Outbox = std::function<void(Frame)>;

// The computer opponent's name; no human may take it.
inline constexpr std::string_view COMPUTER_OPPONENT_NAME = "Admiral Automat";

using LobbyClock = std::chrono::steady_clock;

struct LobbyOptions {
  size_t max_rooms = 2000;
  // A room whose creator still waits for a second player is closed after this long; zero: never.
  std::chrono::milliseconds waiting_room_limit{std::chrono::minutes(15)};
  // A match in which neither player has made a move (a join, a fleet, a shot, a ping) for this long
  // ends; zero: never.
  std::chrono::milliseconds idle_match_limit{std::chrono::minutes(15)};
  // Joins refused for their code (unknown, full, malformed) that one connection, and all
  // connections from one address together, may make in any minute; further joins are refused
  // before the code is looked at until the oldest failure is a minute old. Zero: no limit.
  size_t failed_joins_per_minute = 10;
  // The clock behind both limits; tests and the fuzzer set their own.
  std::function<LobbyClock::time_point()> now = [] { return LobbyClock::now(); };
  // One short line per room event; never message contents. Empty: no log.
  std::function<void(std::string_view line)> log;
  // Called (outside every lock) when a room opens and waits for its second player.
  std::function<void(const std::string& code)> on_room_waiting;
};

class Room;

class Lobby {
 public:
  class Player;

  explicit Lobby(LobbyOptions options = {});
  ~Lobby();
  Lobby(const Lobby&) = delete;
  Lobby& operator=(const Lobby&) = delete;

  // A new participant without a room. `outbox` receives every frame meant for it; `address` names
  // the client (its IP address, as far as the transport can tell) for limits kept per address.
  std::shared_ptr<Player> enter(Outbox outbox, std::string address = {});
  // The computer opponent: a player like any other, except that it may carry its own name.
  std::shared_ptr<Player> enter_computer(Outbox outbox);

  // True while the player sits in a room that has not ended. Same calling rule as handle().
  bool in_room(const Player& player) const;

  // One received text frame: parsed, checked and carried out, or answered with "error".
  void handle_text(Player& player, std::string_view text);
  void handle(Player& player, const Message& message);

  // The player's connection is gone: the room ends as if it had left, the opponent is told.
  void disconnect(Player& player);

  // Ends every room without telling anyone, so that outboxes (and what they hold) are released.
  void close_all();

  // Closes the rooms that waited or idled past their limit as of `now`, telling their players with
  // "room_closed", and forgets join failures older than a minute. Returns the rooms closed.
  size_t expire(LobbyClock::time_point now);
  size_t expire() { return expire(options_.now()); }

  size_t open_rooms() const;
  // Addresses with a join failure in the last minute (the table expire() keeps small).
  size_t tracked_addresses() const;
  // True while a room with this code exists and still waits for its second player.
  bool is_waiting(const std::string& code) const;
  // Answers the player with "error" and this message; counts as a refusal.
  void refuse(Player& player, std::string_view message);

  // How many requests were refused with "error" since the start.
  std::uint64_t refusals() const { return refusals_.load(); }

 private:
  void create(Player& player, const Message& message);
  void join(Player& player, const Message& message);
  // The refusal for a join whose code leads to no seat, or nothing when the player got it.
  std::optional<std::string_view> take_seat(Player& player, const std::string& code, const std::string& name);
  // True when the player or its address has used up its failed joins as of `now`; the caller holds
  // failures_mutex_.
  bool join_limit_reached(Player& player, LobbyClock::time_point now);
  void note_failed_join(Player& player, LobbyClock::time_point now);
  // Takes seat `number` of `room` for `player`; the caller holds the room's mutex.
  static void seat_player(const std::shared_ptr<Room>& room, Player& player, int number, std::string name);
  void place(Player& player, Room& room, const Message& message);
  void attack(Player& player, Room& room, const Message& message);
  void sonar(Player& player, Room& room, const Message& message);
  void leave_room(Player& player, std::string_view reason_for_opponent, std::string_view log_reason);
  void forget(const std::shared_ptr<Room>& room);
  void log(const std::string& line) const;

  LobbyOptions options_;
  mutable std::mutex registry_mutex_;  // guards rooms_; taken before a room's mutex, never after
  std::unordered_map<std::string, std::shared_ptr<Room>> rooms_;
  std::atomic<std::uint64_t> next_player_id_{1};
  std::atomic<std::uint64_t> refusals_{0};
  // Times of the failed joins in the last minute, per client address. Taken alone or before
  // registry_mutex_, never after it.
  mutable std::mutex failures_mutex_;
  std::unordered_map<std::string, std::deque<LobbyClock::time_point>> failures_by_address_;
};

// Per-participant state. Touched only by the calls made for this player, which never overlap.
class Lobby::Player {
 public:
  Player(std::uint64_t id, Outbox outbox, std::string address = {})
      : id_(id), outbox_(std::move(outbox)), address_(std::move(address)) {}
  std::uint64_t id() const { return id_; }
  const std::string& address() const { return address_; }
  // True once the player has created or joined a room (used to close idle connections).
  bool ever_seated() const { return ever_seated_.load(); }

 private:
  friend class Lobby;
  std::uint64_t id_;
  Outbox outbox_;
  std::string address_;
  std::shared_ptr<Room> room_;
  int number_ = 0;
  std::atomic<bool> ever_seated_{false};
  bool computer_ = false;
  std::deque<LobbyClock::time_point> failed_joins_;  // in the last minute, oldest first
};

// The German texts the lobby answers with; tests compare against them.
namespace lobby_text {
inline constexpr std::string_view NOT_JSON = "Die Nachricht ist kein gültiges JSON.";
inline constexpr std::string_view BINARY_FRAME = "Nur Textnachrichten werden verstanden.";
inline constexpr std::string_view NOT_OBJECT = "Die Nachricht muss ein JSON-Objekt sein.";
inline constexpr std::string_view NO_ACTION = "Der Nachricht fehlt die Aktion.";
inline constexpr std::string_view UNKNOWN_ACTION = "Unbekannte Aktion.";
inline constexpr std::string_view ALREADY_IN_ROOM = "Du bist bereits in einem Raum.";
inline constexpr std::string_view NOT_IN_ROOM = "Du bist in keinem Raum.";
inline constexpr std::string_view NAME_INVALID = "Ungültiger Name.";
inline constexpr std::string_view NAME_BLANK = "Bitte gib einen Namen ein.";
inline constexpr std::string_view NAME_TOO_LONG = "Der Name darf höchstens 18 Zeichen lang sein.";
inline constexpr std::string_view NAME_CONTROL = "Der Name enthält unzulässige Zeichen.";
inline constexpr std::string_view NAME_RESERVED = "Dieser Name ist dem Computergegner vorbehalten.";
inline constexpr std::string_view CODE_INVALID = "Ungültiger Raumcode.";
// One answer for an unknown code and a full room, so that guessing tells nothing about either.
inline constexpr std::string_view ROOM_UNAVAILABLE = "Raum nicht gefunden oder bereits voll.";
inline constexpr std::string_view JOIN_LIMIT = "Zu viele erfolglose Beitrittsversuche. Bitte warte eine Minute.";
inline constexpr std::string_view SERVER_FULL = "Der Server ist voll. Bitte versuche es später erneut.";
inline constexpr std::string_view ROOM_FAILED = "Der Raum konnte nicht eröffnet werden.";
inline constexpr std::string_view WAIT_FOR_OPPONENT = "Warte auf deinen Gegner.";
inline constexpr std::string_view FLEET_ALREADY_IN = "Deine Flotte ist bereits gemeldet.";
inline constexpr std::string_view FLEET_INVALID = "Ungültige Flotte: fünf gerade Schiffe (5, 4, 3, 3, 2), die sich nicht berühren.";
inline constexpr std::string_view NOT_STARTED = "Das Gefecht hat noch nicht begonnen.";
inline constexpr std::string_view DECIDED = "Das Gefecht ist bereits entschieden.";
inline constexpr std::string_view NOT_YOUR_TURN = "Du bist nicht am Zug.";
inline constexpr std::string_view TARGET_INVALID = "Ungültiges Zielfeld.";
inline constexpr std::string_view ALREADY_FIRED = "Auf dieses Feld hast du bereits geschossen.";
inline constexpr std::string_view SONAR_NOT_READY = "Das Hydrophon ist erst nach drei eigenen Schüssen bereit.";
inline constexpr std::string_view SONAR_USED = "Das Hydrophon wurde bereits eingesetzt.";
inline constexpr std::string_view OPPONENT_LEFT = "Dein Gegner hat den Raum verlassen.";
inline constexpr std::string_view OPPONENT_LOST = "Die Verbindung zu deinem Gegner ist abgebrochen.";
inline constexpr std::string_view NOBODY_JOINED = "Der Raum wurde geschlossen: niemand ist beigetreten.";
inline constexpr std::string_view MATCH_IDLE = "Das Gefecht wurde wegen Untätigkeit beendet.";
}  // namespace lobby_text

}  // namespace wz
