// The room logic under arbitrary requests: four participants (two sharing an address, one without)
// in one Lobby with its own clock. The input is a sequence of steps, each starting with one byte:
// its low two bits pick the participant, the rest the kind of step:
//   kind 0  raw frame: a length byte, then that many bytes of text
//   kind 1  a well-formed request chosen by the next bytes (create, join a room some participant
//           sits in, place a valid fleet, attack, sonar, leave), so that matches really happen
//   kind 2  the clock advances by the next byte × 10 s, then the lobby sweeps
//   kind 3  the connection drops; a new participant takes its place
// After every step: each frame received is a JSON object naming a known event, every refusal was
// answered with exactly one "error", and the lobby counts exactly the rooms its participants sit in.

#include "lobby.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace {

using wz::Frame;
using wz::Lobby;
using wz::LobbyClock;
using wz::Message;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "lobby invariant broken: %s %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return pos_ >= size_; }
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::string_view bytes(std::size_t count) {
    count = std::min(count, size_ - pos_);
    const std::string_view result(reinterpret_cast<const char*>(data_ + pos_), count);
    pos_ += count;
    return result;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

const std::set<std::string, std::less<>> EVENTS = {
    "room_created", "room_joined", "game_setup", "ready_status", "game_started", "attack_result",
    "sonar_result", "sonar_used",  "opponent_left", "room_closed", "error"};

const std::array<std::string_view, 6> NAMES = {"Eins", "Zwei", "Admiral Automat", "a\u202Eb", "\u3164", "Käpt'n 🚢"};

constexpr std::string_view FLEET =
    R"([[[0, 0], [1, 0], [2, 0], [3, 0], [4, 0]], [[0, 2], [1, 2], [2, 2], [3, 2]], [[0, 4], [1, 4], [2, 4]], )"
    R"([[0, 6], [1, 6], [2, 6]], [[0, 8], [1, 8]]])";

struct Participant {
  std::shared_ptr<Lobby::Player> player;
  std::string code;  // of the room it last created or joined
  std::uint64_t errors = 0;
};

class Harness {
 public:
  Harness() {
    wz::LobbyOptions options;
    options.max_rooms = 3;
    options.failed_joins_per_minute = 3;
    options.waiting_room_limit = std::chrono::minutes(15);
    options.idle_match_limit = std::chrono::minutes(15);
    options.now = [this] { return now_; };
    lobby_ = std::make_unique<Lobby>(std::move(options));
    for (std::size_t i = 0; i < people_.size(); ++i) enter(i);
  }

  ~Harness() { lobby_->close_all(); }

  void step(Input& in) {
    const std::uint8_t head = in.byte();
    const std::size_t who = head & 3u;
    Participant& p = people_[who];
    switch ((head >> 2) % 4) {
      case 0: {
        const std::string_view text = in.bytes(in.byte());
        lobby_->handle_text(*p.player, text);
        break;
      }
      case 1:
        lobby_->handle_text(*p.player, request(in));
        break;
      case 2:
        now_ += std::chrono::seconds(10 * in.byte());
        lobby_->expire(now_);
        break;
      default:
        lobby_->disconnect(*p.player);
        enter(who);
        break;
    }
    check();
  }

 private:
  void enter(std::size_t who) {
    static constexpr std::array<std::string_view, 4> ADDRESSES = {"192.0.2.1", "192.0.2.1", "192.0.2.2", ""};
    people_[who] = Participant{};
    people_[who].player = lobby_->enter(
        [this, who, generation = ++generation_[who]](Frame frame) { received(who, generation, *frame); },
        std::string(ADDRESSES[who]));
  }

  void received(std::size_t who, std::uint64_t generation, const std::string& text) {
    if (generation != generation_[who]) fail("frame for a participant that has gone", text);
    const Message message = Message::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) fail("frame is no JSON object", text);
    const auto event = message.find("event");
    if (event == message.end() || !event->is_string() || !EVENTS.contains(event->get<std::string>())) {
      fail("frame names no known event", text);
    }
    const std::string& name = event->get_ref<const std::string&>();
    if (name == "error") {
      const auto text_it = message.find("message");
      if (text_it == message.end() || !text_it->is_string() || text_it->get_ref<const std::string&>().empty()) {
        fail("error without a message", text);
      }
      ++people_[who].errors;
      ++errors_;
    }
    if (name == "room_created" || name == "room_joined") {
      const auto code = message.find("code");
      if (code == message.end() || !code->is_string()) fail("room event without a code", text);
      people_[who].code = code->get<std::string>();
    }
  }

  std::string request(Input& in) {
    const std::uint8_t choice = in.byte();
    const std::uint8_t arg = in.byte();
    const auto cell = [arg] { return "[" + std::to_string(arg % 10) + ", " + std::to_string(arg / 10 % 10) + "]"; };
    switch (choice % 6) {
      case 0:
        return R"({"action": "create", "name": ")" + std::string(NAMES[arg % NAMES.size()]) + "\"}";
      case 1: {
        // Mostly a code some participant holds, sometimes one that exists nowhere.
        const std::string& known = people_[arg % 4].code;
        const std::string code = (arg & 0x80) || known.empty() ? std::string("ZZZZZ") : known;
        return R"({"action": "join", "name": "Gast", "code": ")" + code + "\"}";
      }
      case 2:
        return R"({"action": "place", "ships": )" + std::string(FLEET) + "}";
      case 3:
        return R"({"action": "attack", "target": )" + cell() + "}";
      case 4:
        return R"({"action": "sonar", "center": )" + cell() + "}";
      default:
        return R"({"action": "leave"})";
    }
  }

  void check() {
    if (lobby_->refusals() != errors_) fail("refusals and error frames differ");
    std::set<std::string> seated;
    for (const Participant& p : people_) {
      if (lobby_->in_room(*p.player)) seated.insert(p.code);
    }
    if (lobby_->open_rooms() != seated.size()) {
      fail("open rooms differ from the rooms participants sit in", std::to_string(lobby_->open_rooms()));
    }
    if (lobby_->open_rooms() > 3) fail("more rooms than allowed");
    if (lobby_->tracked_addresses() > 2) fail("more addresses tracked than exist");
  }

  LobbyClock::time_point now_{std::chrono::hours(1)};
  std::unique_ptr<Lobby> lobby_;
  std::array<Participant, 4> people_;
  std::array<std::uint64_t, 4> generation_{};
  std::uint64_t errors_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  Harness harness;
  for (int steps = 0; !in.done() && steps < 256; ++steps) harness.step(in);
  return 0;
}
