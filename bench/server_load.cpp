// wogenzorn-server-load: many matches at once against a running wogenzorn-server, played at a
// human pace. Every match is two WebSocket clients: one creates a room, the other joins with its
// code, both place a random fleet, and the player whose turn it is thinks for a while (uniform
// between --think-min and --think-max) and fires at a cell it has not tried. A decided match closes
// both connections and starts afresh, so the number of matches stays constant.
//
// Measured inside a window that opens once every match has been started and reached its battle:
// the attack round trip (sending "attack" to reading one's own "attack_result"), the gap between
// "room_joined" and "game_setup" as the joiner reads them, how late the think timers fire (the
// generator's own delay, which every round trip includes), and the generator's CPU time.
//
// Every client needs a file descriptor, so the clients are spread over as many forked processes as
// the open-file limit demands (each one single-threaded); the first process only coordinates them.
// Lines on standard output: "measuring ..." when the window opens, "measured" when it closes, then
// the figures as "key value" lines.

#include "network/protocol.h"
#include "rules/fleet.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using wz::Cell;

// The command-line settings shared by the coordinator and every worker; each worker gets its own
// share of matches and of the ramp.
struct Options {
  unsigned short port = 0;
  int matches = 10000;
  double seconds = 120;
  double ramp = 250;  // matches started per second, all processes together
  double settle = 5;  // after the ramp-up, before the window opens
  double ramp_limit = 30;  // after the last start, give up waiting for the last battles
  double think_min = 0.5;
  double think_max = 1.5;
  bool nodelay = false;
  int processes = 0;  // 0: as many as the open-file limit needs
  unsigned seed = 1;
};

[[noreturn]] void usage(const char* message) {
  std::fprintf(stderr,
               "wogenzorn-server-load: %s\n\n"
               "Usage: wogenzorn-server-load --port N [--matches N] [--seconds S] [--ramp MATCHES_PER_S]\n"
               "         [--settle S] [--think-min S] [--think-max S] [--nodelay] [--processes N] [--seed N]\n",
               message);
  std::exit(2);
}

// Each value option takes the next argument. Values are parsed as doubles and then truncated, so
// "--matches 2.5" gives 2.
Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto number = [&]() -> double {
      if (i + 1 >= argc) usage("an option needs a value");
      char* end = nullptr;
      const double value = std::strtod(argv[++i], &end);
      // Rejects trailing text such as "5s" and negative values. An empty argument parses as 0.
      if (*end != '\0' || value < 0) usage("not a number");
      return value;
    };
    if (arg == "--port") {
      o.port = static_cast<unsigned short>(number());
    } else if (arg == "--matches") {
      o.matches = static_cast<int>(number());
    } else if (arg == "--seconds") {
      o.seconds = number();
    } else if (arg == "--ramp") {
      o.ramp = number();
    } else if (arg == "--settle") {
      o.settle = number();
    } else if (arg == "--think-min") {
      o.think_min = number();
    } else if (arg == "--think-max") {
      o.think_max = number();
    } else if (arg == "--nodelay") {
      o.nodelay = true;
    } else if (arg == "--processes") {
      o.processes = static_cast<int>(number());
    } else if (arg == "--seed") {
      o.seed = static_cast<unsigned>(number());
    } else {
      usage("unknown option");
    }
  }
  // The port has no default, so leaving it out or giving 0 stops here.
  if (o.port == 0) usage("--port is required");
  // think_max equal to think_min is accepted and gives a fixed think time.
  if (o.matches < 1 || o.ramp <= 0 || o.think_max < o.think_min) usage("a value is out of range");
  return o;
}

// CPU time used by this whole process, in seconds.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Returns the number after "Key:" in /proc/self/status (strtol skips the padding and stops at "
// kB"), or 0 if no line has that key.
long status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return 0;
}

std::uint32_t micros(Clock::duration d) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  return static_cast<std::uint32_t>(std::clamp<long long>(us, 0, UINT32_MAX));
}

// ---- reading the server's events without a JSON parser ------------------------------------------
// The server writes compact JSON with "event" first and ": " after each key; the figures come from
// some 20,000 frames a second, so the hot path looks the few keys up as text.

std::string_view event_name(std::string_view frame) {
  // Matches only the server's spacing, `"event": "`; the name ends at the next quote.
  constexpr std::string_view KEY = "\"event\": \"";
  const size_t at = frame.find(KEY);
  if (at == std::string_view::npos) return {};
  const size_t begin = at + KEY.size();
  const size_t end = frame.find('"', begin);
  // An empty view stands for "no event".
  return end == std::string_view::npos ? std::string_view{} : frame.substr(begin, end - begin);
}

// Looks at the first occurrence only. It needs a quote before the key and `": ` after it, so
// `"winner": 1` counts but a bare "winner" inside a value does not.
bool has_key(std::string_view frame, std::string_view key) {
  const size_t at = frame.find(key);
  return at != std::string_view::npos && at > 0 && frame[at - 1] == '"' && frame.substr(at + key.size(), 3) == "\": ";
}

// The integer after "key": , or nothing (absent, null or not a number).
std::optional<int> int_value(std::string_view frame, std::string_view key) {
  // Walks every occurrence of the key text and skips those not framed as a key. For "turn", the
  // text inside `"return": ` is skipped because an 'e' precedes it.
  size_t from = 0;
  while (true) {
    const size_t at = frame.find(key, from);
    if (at == std::string_view::npos) return std::nullopt;
    from = at + key.size();
    if (at == 0 || frame[at - 1] != '"' || frame.substr(from, 3) != "\": ") continue;
    const char* begin = frame.data() + from + 3;
    int value = 0;
    const auto [end, ec] = std::from_chars(begin, frame.data() + frame.size(), value);
    // A properly keyed value that does not start with an integer, such as null, gives nullopt.
    if (ec != std::errc() || end == begin) return std::nullopt;
    return value;
  }
}

// ---- figures ------------------------------------------------------------------------------------

struct Counters {
  std::uint64_t attacks = 0;       // sent inside the window
  std::uint64_t finished = 0;      // matches decided inside the window
  std::uint64_t started = 0;       // matches begun inside the window (restarts)
  // Unlike attacks, finished and started, this counter and the next three count from the first
  // connect to the window's end, ramp-up included.
  std::uint64_t connect_failures = 0;
  std::uint64_t dropped = 0;       // connections that ended before their match was decided
  std::uint64_t errors = 0;        // "error" events
  std::uint64_t opponent_left = 0;
  std::uint64_t in_battle = 0;     // at the end of the window
  // Snapshot at the window's end, like in_battle.
  std::uint64_t open_connections = 0;
  std::uint64_t matches = 0;
  // Peak resident set (VmHWM) of one worker; the coordinator adds the workers' peaks together.
  std::uint64_t rss_peak_kib = 0;
  // CPU time and wall time of this worker's own window, measured from 'G' to 'E'.
  double cpu_seconds = 0;
  double window_seconds = 0;
};

// A worker's results, sent to the coordinator through the result pipe as raw bytes: first the
// Counters struct, then each sample vector as a count and its values.
struct Figures {
  Counters counters;
  // Attack round trips in microseconds, taken only inside the window.
  std::vector<std::uint32_t> round_trip_us;
  std::vector<std::uint32_t> gap_us;          // room_joined → game_setup inside the window
  std::vector<std::uint32_t> ramp_gap_us;     // the same during the ramp-up
  // How late each think timer fired behind its due time, taken only inside the window.
  std::vector<std::uint32_t> lateness_us;     // think timers
};

// ---- one worker process ---------------------------------------------------------------------------

class Worker;
class Match;

// One WebSocket connection that plays one seat of one match. Handlers hold it alive; the match
// replaces it with a new one for the next match.
class Client : public std::enable_shared_from_this<Client> {
 public:
  // `seat` is 1 for the room's creator and 2 for the joiner, matching the server's "attacker" and
  // "turn" values.
  Client(Worker& worker, Match& match, int seat);
  void connect(std::string first);
  // Ends this client's part: a decided match or a gone room. The server takes the close as leaving.
  void stop();

 private:
  void on_frame(std::string_view frame);
  void think();
  void fire();
  void send(std::string text);
  void write_next();
  void read_next();
  void close_after_writes();

  // The Worker and the Match are both kept until the process exits, so these references stay valid
  // for the handlers.
  Worker& worker_;
  Match& match_;
  const int seat_;
  websocket::stream<tcp::socket> ws_;
  net::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  // Cell indices 0–99 (y·10 + x) in shuffled order; each one selects a ready-made frame from
  // Worker::attack.
  std::array<std::uint8_t, 100> targets_{};
  // Counts the shots fired, so a client fires at most 100 shots and never the same cell twice.
  int next_target_ = 0;
  // When the current think timer should fire; lateness is measured against it.
  Clock::time_point due_;
  Clock::time_point sent_;
  Clock::time_point joined_;
  // Set by fire() and cleared by this seat's own "attack_result", so each shot gives at most one
  // round trip.
  bool awaiting_ = false;
  // open_ lasts from the handshake until the read fails. closing_ is set once by stop(), and from
  // then on the client sends nothing and ignores events.
  bool open_ = false;
  bool closing_ = false;
};

class Match {
 public:
  Match(Worker& worker) : worker_(worker) {}
  void begin();
  void code_known(const std::string& code);
  void battle_started();
  // Either seat saw the end (decided: the winning shot); both leave and a new match follows.
  void end(bool decided);

 private:
  Worker& worker_;
  // seats_[0] is the creator (seat 1); seats_[1] is the joiner (seat 2), made only once the code
  // is known.
  std::shared_ptr<Client> seats_[2];
  // Makes each match raise and lower the worker's battle count exactly once per round.
  bool in_battle_ = false;
  // Set by end() and cleared by begin(), so later ends from the second seat or from failing reads
  // do nothing.
  bool restarting_ = false;
};

// One forked process's event loop. It starts its share of matches at its ramp rate, reports 'R'
// once they are in battle, and answers the coordinator's 'G' and 'E' bytes. All its state is
// touched from one thread only.
class Worker {
 public:
  Worker(const Options& options, int matches, double ramp, unsigned seed, int control_fd, int result_fd)
      : options_(options),
        total_(matches),
        ramp_(ramp),
        rng_(seed),
        endpoint_(net::ip::make_address("127.0.0.1"), options.port),
        host_("127.0.0.1:" + std::to_string(options.port)),
        ramp_timer_(ioc_),
        control_(ioc_, control_fd),
        result_fd_(result_fd) {
    // Builds all 100 attack frames up front, so fire() only queues a ready string.
    for (int y = 0; y < wz::BOARD_SIZE; ++y) {
      for (int x = 0; x < wz::BOARD_SIZE; ++x) {
        attacks_[static_cast<size_t>(y * 10 + x)] =
            wz::write_message(wz::make_message("attack", {{"target", wz::cell_message({x, y})}}));
      }
    }
    // For example, 1,000 matches and 120 s reserve 145,000 slots, so the vector rarely grows
    // inside the window.
    figures_.round_trip_us.reserve(static_cast<size_t>(matches * options.seconds * 1.2 + 1000));
  }

  int run() {
    started_at_ = Clock::now();
    // All Match objects are made before any starts; unique_ptr keeps their addresses fixed for the
    // Match& their clients hold.
    for (int i = 0; i < total_; ++i) matches_.push_back(std::make_unique<Match>(*this));
    ramp_tick();
    read_control();
    // Runs until a control byte or a pipe error ends the process with _Exit; the return is not
    // reached in normal use.
    ioc_.run();
    return 0;
  }

  net::io_context& ioc() { return ioc_; }
  const Options& options() const { return options_; }
  const tcp::endpoint& endpoint() const { return endpoint_; }
  const std::string& host() const { return host_; }
  std::mt19937& rng() { return rng_; }
  const std::string& attack(int index) const { return attacks_[static_cast<size_t>(index)]; }
  bool measuring() const { return measuring_; }
  Figures& figures() { return figures_; }

  Clock::duration think_time() {
    std::uniform_real_distribution<double> d(options_.think_min, options_.think_max);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(d(rng_)));
  }

  std::string place_message() {
    const wz::UniformIntSource draw = [this](int low, int high) {
      return std::uniform_int_distribution<int>(low, high)(rng_);
    };
    return wz::write_message(wz::make_message("place", {{"ships", wz::ships_message(wz::random_fleet(draw))}}));
  }

  void connection_opened() { ++open_connections_; }
  void connection_closed() { --open_connections_; }
  void battle_begun() { ++battles_; }
  void battle_ended() { --battles_; }

 private:
  void ramp_tick() {
    const double elapsed = std::chrono::duration<double>(Clock::now() - started_at_).count();
    // At a ramp of 25 matches a second, 0.5 s after start gives 13 due; the +1 starts one match at
    // once.
    const int due = std::min(total_, static_cast<int>(elapsed * ramp_) + 1);
    while (begun_ < due) matches_[static_cast<size_t>(begun_++)]->begin();
    // 'R' is written once: either every match has begun and all are in battle at the same moment,
    // or ramp_limit seconds have passed since the last match began.
    if (!ready_sent_) {
      if (begun_ == total_ && all_begun_at_ == Clock::time_point{}) all_begun_at_ = Clock::now();
      const bool waited_enough =
          all_begun_at_ != Clock::time_point{} &&
          Clock::now() - all_begun_at_ > std::chrono::duration<double>(options_.ramp_limit);
      // battles_ falls as matches end and restart, so with short games the first condition may
      // never hold and the time limit decides.
      if ((begun_ == total_ && battles_ >= total_) || waited_enough) {
        ready_sent_ = true;
        write_all(result_fd_, "R", 1);
      }
    }
    // Ready is possible only after every match has begun, so stopping the ticks here leaves no
    // match unstarted.
    if (ready_sent_) return;
    ramp_timer_.expires_after(std::chrono::milliseconds(20));
    ramp_timer_.async_wait([this](beast::error_code ec) {
      if (!ec) ramp_tick();
    });
  }

  // Reads one command byte at a time from the coordinator.
  void read_control() {
    net::async_read(control_, net::buffer(&command_, 1), [this](beast::error_code ec, size_t) {
      // End of file or an error means the coordinator's end of the pipe is closed.
      if (ec) return std::_Exit(0);  // the coordinator is gone
      // 'G' opens the window: samples are cleared, and the CPU and wall-clock starting points are
      // taken.
      if (command_ == 'G') {
        measuring_ = true;
        figures_.round_trip_us.clear();
        window_cpu_ = cpu_seconds();
        window_start_ = Clock::now();
        read_control();
      } else if (command_ == 'E') {
        measuring_ = false;
        Counters& c = figures_.counters;
        c.cpu_seconds = cpu_seconds() - window_cpu_;
        c.window_seconds = std::chrono::duration<double>(Clock::now() - window_start_).count();
        c.in_battle = static_cast<std::uint64_t>(battles_);
        c.open_connections = static_cast<std::uint64_t>(open_connections_);
        c.matches = static_cast<std::uint64_t>(total_);
        c.rss_peak_kib = static_cast<std::uint64_t>(status_kib("VmHWM"));
        send_figures();
        // The kernel closes every socket at once; the server sees them as dropped connections.
        std::_Exit(0);
      }
    });
  }

  // Loops over partial writes. On failure it exits with status 1, and the coordinator then sees a
  // short read.
  static void write_all(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = ::write(fd, p, size);
      if (n <= 0) std::_Exit(1);
      p += n;
      size -= static_cast<size_t>(n);
    }
  }

  // A uint64 count and then the raw uint32 values, matching read_samples in the coordinator.
  void write_samples(const std::vector<std::uint32_t>& samples) {
    const std::uint64_t n = samples.size();
    write_all(result_fd_, &n, sizeof n);
    write_all(result_fd_, samples.data(), n * sizeof(std::uint32_t));
  }

  // The order here must stay the same as the coordinator's reads in main: counters, round trips,
  // gaps, ramp gaps, lateness.
  void send_figures() {
    write_all(result_fd_, &figures_.counters, sizeof figures_.counters);
    write_samples(figures_.round_trip_us);
    write_samples(figures_.gap_us);
    write_samples(figures_.ramp_gap_us);
    write_samples(figures_.lateness_us);
  }

  const Options& options_;
  const int total_;
  const double ramp_;
  // The concurrency hint 1 fits the single thread that calls run().
  net::io_context ioc_{1};
  std::mt19937 rng_;
  tcp::endpoint endpoint_;
  std::string host_;
  std::array<std::string, 100> attacks_;
  std::vector<std::unique_ptr<Match>> matches_;
  net::steady_timer ramp_timer_;
  net::posix::stream_descriptor control_;
  int result_fd_;
  char command_ = 0;
  Clock::time_point started_at_;
  Clock::time_point all_begun_at_;
  Clock::time_point window_start_;
  double window_cpu_ = 0;
  int begun_ = 0;
  long battles_ = 0;
  long open_connections_ = 0;
  bool ready_sent_ = false;
  bool measuring_ = false;
  Figures figures_;
};

Client::Client(Worker& worker, Match& match, int seat)
    : worker_(worker), match_(match), seat_(seat), ws_(worker.ioc()), timer_(worker.ioc()) {
  for (int i = 0; i < 100; ++i) targets_[static_cast<size_t>(i)] = static_cast<std::uint8_t>(i);
  // Shuffled with the worker's shared generator, so every client gets a different order.
  std::shuffle(targets_.begin(), targets_.end(), worker.rng());
}

void Client::connect(std::string first) {
  ws_.next_layer().async_connect(worker_.endpoint(), [self = shared_from_this(), first = std::move(first)](
                                                         beast::error_code ec) mutable {
    // stop() may have closed the socket while the connect was pending; that error is not counted
    // as a failure.
    if (self->closing_) return;
    if (ec) {
      ++self->worker_.figures().counters.connect_failures;
      // A failed connect ends the match, which starts again after a think-time pause.
      return self->match_.end(false);
    }
    // TCP_NODELAY is set before the handshake, so it applies to every frame.
    if (self->worker_.options().nodelay) self->ws_.next_layer().set_option(tcp::no_delay(true), ec);
    self->ws_.async_handshake(self->worker_.host(), "/ws", [self, first = std::move(first)](beast::error_code hec) {
      if (self->closing_) return;
      if (hec) {
        ++self->worker_.figures().counters.connect_failures;
        return self->match_.end(false);
      }
      self->open_ = true;
      self->worker_.connection_opened();
      self->ws_.text(true);
      // The first frame is "create" or "join", handed in by Match.
      self->send(first);
      self->read_next();
    });
  });
}

void Client::read_next() {
  ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
    // A read error means the connection is gone. Unless stop() caused it, it counts as dropped and
    // ends the match.
    if (ec) {
      self->open_ = false;
      self->worker_.connection_closed();
      if (!self->closing_) {
        ++self->worker_.figures().counters.dropped;
        self->match_.end(false);
      }
      return;
    }
    // The view points into buffer_ and is valid only until consume, so on_frame must copy anything
    // it keeps.
    const auto data = self->buffer_.cdata();
    self->on_frame(std::string_view(static_cast<const char*>(data.data()), data.size()));
    self->buffer_.consume(self->buffer_.size());
    self->read_next();
  });
}

void Client::on_frame(std::string_view frame) {
  if (closing_) return;
  const std::string_view event = event_name(frame);
  Figures& figures = worker_.figures();
  if (event == "attack_result") {
    const Clock::time_point now = Clock::now();
    const std::optional<int> attacker = int_value(frame, "attacker");
    // Comparing the optional with seat_ is false when "attacker" is missing. awaiting_ keeps a
    // duplicate result from adding a second sample.
    if (attacker == seat_ && awaiting_) {
      awaiting_ = false;
      if (worker_.measuring()) figures.round_trip_us.push_back(micros(now - sent_));
    }
    // Both seats read the winning result; Match::end lets only the first call count.
    if (has_key(frame, "winner")) return match_.end(true);
    // Each result that gives this seat the turn, including a hit that keeps it, schedules the next
    // shot after a think time.
    if (int_value(frame, "turn") == seat_) think();
  } else if (event == "room_created") {
    const wz::Message message = wz::Message::parse(frame, nullptr, false);
    // Only an object with a string "code" starts a joiner; any other "room_created" frame is
    // ignored.
    if (message.is_object() && message.contains("code") && message["code"].is_string()) {
      match_.code_known(message["code"].get<std::string>());
    }
  } else if (event == "room_joined") {
    joined_ = Clock::now();
  } else if (event == "game_setup") {
    // Only the joiner sees "room_joined", so only seat 2 records the gap. The reset makes it one
    // sample per match.
    if (joined_ != Clock::time_point{}) {
      const std::uint32_t gap = micros(Clock::now() - joined_);
      (worker_.measuring() ? figures.gap_us : figures.ramp_gap_us).push_back(gap);
      joined_ = {};
    }
    send(worker_.place_message());
  } else if (event == "game_started") {
    // Only seat 1 reports the battle; battle_started also ignores repeats.
    if (seat_ == 1) match_.battle_started();
    if (int_value(frame, "turn") == seat_) think();
  } else if (event == "error") {
    ++figures.counters.errors;
    // Shared by every client in the process, so each worker prints at most five error frames.
    static int shown = 0;
    if (shown++ < 5) std::fprintf(stderr, "server error: %.*s\n", static_cast<int>(frame.size()), frame.data());
  } else if (event == "opponent_left" || event == "room_closed") {
    ++figures.counters.opponent_left;
    match_.end(false);
  }
}

void Client::think() {
  // due_ is kept so fire() can measure how late the timer fired.
  due_ = Clock::now() + worker_.think_time();
  timer_.expires_at(due_);
  timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    // A timer cancelled by stop() ends with an error, and no shot is fired.
    if (!ec && !self->closing_) self->fire();
  });
}

void Client::fire() {
  // All 100 cells have been fired at; there is nothing left to shoot.
  if (next_target_ >= 100) return;
  const Clock::time_point now = Clock::now();
  if (worker_.measuring()) {
    worker_.figures().lateness_us.push_back(micros(now - due_));
    ++worker_.figures().counters.attacks;
  }
  awaiting_ = true;
  sent_ = now;
  // Sends the precomputed frame for the next shuffled cell index.
  send(worker_.attack(targets_[static_cast<size_t>(next_target_++)]));
}

void Client::send(std::string text) {
  // Frames are dropped before the handshake completes and after stop().
  if (!open_ || closing_) return;
  queue_.push_back(std::move(text));
  // One write at a time; write_next sends the rest of the queue in order.
  if (queue_.size() == 1) write_next();
}

void Client::write_next() {
  ws_.async_write(net::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
    if (ec) return;  // the read fails as well and ends the client
    self->queue_.pop_front();
    if (!self->queue_.empty()) return self->write_next();
    // A close waiting for the queue to drain is sent once the last write finishes.
    if (self->closing_) self->close_after_writes();
  });
}

// Called by Match::end for both seats; only the first call has any effect.
void Client::stop() {
  if (closing_) return;
  closing_ = true;
  timer_.cancel();
  if (!open_) {
    // Still connecting: closing the socket ends the pending connect or handshake.
    beast::error_code ignored;
    ws_.next_layer().close(ignored);
  } else if (queue_.empty()) {
    close_after_writes();
  }
}

// A close counts as a write for the WebSocket stream, so it waits for the queue to drain.
void Client::close_after_writes() {
  // A client whose handshake never completed has no WebSocket to close.
  if (!open_) return;
  // The close makes the read loop fail with closing_ already set, so it is not counted as dropped.
  ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {});
}

// Starts a new round with a fresh creator. The previous clients live on only as long as their
// handlers still hold them.
void Match::begin() {
  in_battle_ = false;
  restarting_ = false;
  seats_[1].reset();
  seats_[0] = std::make_shared<Client>(worker_, *this, 1);
  seats_[0]->connect(wz::write_message(wz::make_message("create", {{"name", "Kapitän"}})));
  // Counts restarts inside the window only.
  if (worker_.measuring()) ++worker_.figures().counters.started;
}

void Match::code_known(const std::string& code) {
  // Runs once per "room_created" and replaces any earlier joiner.
  seats_[1] = std::make_shared<Client>(worker_, *this, 2);
  seats_[1]->connect(wz::write_message(wz::make_message("join", {{"name", "Gast"}, {"code", code}})));
}

void Match::battle_started() {
  if (in_battle_) return;
  in_battle_ = true;
  worker_.battle_begun();
}

// Sets restarting_ so it acts once per round. When the winning result reaches both seats, the
// first call counts the finish and the second returns at once.
void Match::end(bool decided) {
  if (restarting_) return;
  restarting_ = true;
  if (in_battle_) {
    in_battle_ = false;
    worker_.battle_ended();
    if (decided && worker_.measuring()) ++worker_.figures().counters.finished;
  }
  for (const auto& client : seats_) {
    if (client) client->stop();
  }
  // The pair opens its next room after a pause, as players would.
  auto timer = std::make_shared<net::steady_timer>(worker_.ioc(), worker_.think_time());
  // The handler holds its own timer through the shared_ptr. `this` stays valid because matches are
  // never removed from the worker.
  timer->async_wait([this, timer](beast::error_code) { begin(); });
}

// ---- the coordinator ------------------------------------------------------------------------------

void read_all(int fd, void* data, size_t size) {
  // Loops over partial reads. End of file means a worker exited before writing everything, and the
  // run then stops with status 1.
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n <= 0) {
      std::fprintf(stderr, "wogenzorn-server-load: a worker ended early\n");
      std::exit(1);
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
}

// Appends after what is already there, so all workers' samples end up in one vector.
void read_samples(int fd, std::vector<std::uint32_t>& into) {
  std::uint64_t n = 0;
  read_all(fd, &n, sizeof n);
  const size_t old = into.size();
  into.resize(old + n);
  read_all(fd, into.data() + old, n * sizeof(std::uint32_t));
}

double percentile_ms(std::vector<std::uint32_t>& samples, double p) {
  if (samples.empty()) return 0;
  const size_t k = std::min(samples.size() - 1, static_cast<size_t>(p * static_cast<double>(samples.size())));
  std::nth_element(samples.begin(), samples.begin() + static_cast<long>(k), samples.end());
  return samples[k] / 1000.0;
}

// Raises the soft limit on open files to the hard limit, then caps the result at 2^30 so it fits
// in an int.
int open_file_limit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 30));
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  const int fd_limit = open_file_limit();
  constexpr int SPARE_FDS = 64;
  int processes = options.processes;
  // ⌈2·matches / (limit − 64)⌉ processes. With a limit of 1,024 and 10,000 matches: 20,000
  // descriptors over 960 each gives 21.
  if (processes <= 0) processes = (2 * options.matches + fd_limit - SPARE_FDS - 1) / std::max(1, fd_limit - SPARE_FDS);
  processes = std::clamp(processes, 1, options.matches);
  // Checks the largest share: 21 processes get at most 477 matches, which needs 954 + 64 = 1,018
  // descriptors, within 1,024.
  if (2 * ((options.matches + processes - 1) / processes) + SPARE_FDS > fd_limit) {
    std::fprintf(stderr, "wogenzorn-server-load: %d processes with %d open files each cannot hold %d matches\n",
                 processes, fd_limit, options.matches);
    return 1;
  }

  struct Child {
    pid_t pid;
    int control;
    int result;
  };
  std::vector<Child> children;
  for (int i = 0; i < processes; ++i) {
    int control[2];
    int result[2];
    if (pipe(control) != 0 || pipe(result) != 0) {
      std::perror("pipe");
      return 1;
    }
    // The first matches % processes workers take one extra; for 10,000 over 21, four workers get
    // 477 and the rest get 476.
    const int share = options.matches / processes + (i < options.matches % processes ? 1 : 0);
    // Flushed before fork, so buffered output is not printed once by each child as well.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror("fork");
      return 1;
    }
    if (pid == 0) {
      // The child closes the pipe ends left from earlier children, so only their own worker and
      // the coordinator hold them, and end of file reaches the other side when one exits.
      for (const Child& c : children) {
        close(c.control);
        close(c.result);
      }
      close(control[1]);
      close(result[0]);
      // Each worker gets an equal share of the ramp rate, so together they start options.ramp
      // matches a second; each also gets its own seed.
      Worker worker(options, share, options.ramp / processes, options.seed * 7919u + static_cast<unsigned>(i),
                    control[0], result[1]);
      // _Exit ends the child without flushing or running exit handlers copied from the parent.
      std::_Exit(worker.run());
    }
    close(control[0]);
    close(result[1]);
    children.push_back({pid, control[1], result[0]});
  }

  const auto ramp_start = Clock::now();
  // Waits for every worker's 'R'; ramp_seconds runs until the last one is ready.
  for (const Child& c : children) {
    char ready = 0;
    read_all(c.result, &ready, 1);
  }
  const double ramp_seconds = std::chrono::duration<double>(Clock::now() - ramp_start).count();
  std::printf("ramp-up %.1f s for %d matches in %d process%s\n", ramp_seconds, options.matches, processes,
              processes == 1 ? "" : "es");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::duration<double>(options.settle));

  std::printf("measuring %.0f s\n", options.seconds);
  std::fflush(stdout);
  // The 'G' bytes are written back to back, so the workers' windows open almost together.
  for (const Child& c : children) {
    if (::write(c.control, "G", 1) != 1) return 1;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
  // After 'E', each worker writes its figures and exits.
  for (const Child& c : children) {
    if (::write(c.control, "E", 1) != 1) return 1;
  }
  std::printf("measured\n");
  std::fflush(stdout);

  Figures all;
  Counters& sum = all.counters;
  // Reads each worker's figures in the order send_figures wrote them.
  for (const Child& c : children) {
    Counters one{};
    read_all(c.result, &one, sizeof one);
    read_samples(c.result, all.round_trip_us);
    read_samples(c.result, all.gap_us);
    read_samples(c.result, all.ramp_gap_us);
    read_samples(c.result, all.lateness_us);
    sum.attacks += one.attacks;
    sum.finished += one.finished;
    sum.started += one.started;
    sum.connect_failures += one.connect_failures;
    sum.dropped += one.dropped;
    sum.errors += one.errors;
    sum.opponent_left += one.opponent_left;
    sum.in_battle += one.in_battle;
    sum.open_connections += one.open_connections;
    sum.matches += one.matches;
    sum.rss_peak_kib += one.rss_peak_kib;
    sum.cpu_seconds += one.cpu_seconds;
    // The windows overlap almost fully, so the longest one serves as the common window.
    sum.window_seconds = std::max(sum.window_seconds, one.window_seconds);
    close(c.control);
    close(c.result);
    // Reaps the worker after its pipes are closed.
    waitpid(c.pid, nullptr, 0);
  }

  // Keeps the rates below from dividing by zero.
  const double window = std::max(sum.window_seconds, 1e-9);
  std::printf("matches %llu\n", static_cast<unsigned long long>(sum.matches));
  std::printf("processes %d\n", processes);
  std::printf("ramp_s %.1f\n", ramp_seconds);
  std::printf("nodelay %s\n", options.nodelay ? "on" : "off");
  std::printf("window_s %.1f\n", window);
  std::printf("in_battle_at_end %llu\n", static_cast<unsigned long long>(sum.in_battle));
  std::printf("open_connections_at_end %llu\n", static_cast<unsigned long long>(sum.open_connections));
  std::printf("matches_finished %llu\n", static_cast<unsigned long long>(sum.finished));
  std::printf("matches_restarted %llu\n", static_cast<unsigned long long>(sum.started));
  std::printf("attacks_sent %llu\n", static_cast<unsigned long long>(sum.attacks));
  std::printf("attacks_measured %zu\n", all.round_trip_us.size());
  std::printf("attacks_per_s %.0f\n", static_cast<double>(all.round_trip_us.size()) / window);
  std::printf("rtt_p50_ms %.3f\n", percentile_ms(all.round_trip_us, 0.50));
  std::printf("rtt_p99_ms %.3f\n", percentile_ms(all.round_trip_us, 0.99));
  std::printf("rtt_p999_ms %.3f\n", percentile_ms(all.round_trip_us, 0.999));
  std::printf("rtt_max_ms %.3f\n", percentile_ms(all.round_trip_us, 1.0));
  std::printf("gap_samples %zu\n", all.gap_us.size());
  std::printf("gap_p50_ms %.3f\n", percentile_ms(all.gap_us, 0.50));
  std::printf("gap_p99_ms %.3f\n", percentile_ms(all.gap_us, 0.99));
  std::printf("ramp_gap_samples %zu\n", all.ramp_gap_us.size());
  std::printf("ramp_gap_p50_ms %.3f\n", percentile_ms(all.ramp_gap_us, 0.50));
  std::printf("ramp_gap_p99_ms %.3f\n", percentile_ms(all.ramp_gap_us, 0.99));
  std::printf("think_late_p50_ms %.3f\n", percentile_ms(all.lateness_us, 0.50));
  std::printf("think_late_p99_ms %.3f\n", percentile_ms(all.lateness_us, 0.99));
  std::printf("connect_failures %llu\n", static_cast<unsigned long long>(sum.connect_failures));
  std::printf("dropped %llu\n", static_cast<unsigned long long>(sum.dropped));
  std::printf("errors %llu\n", static_cast<unsigned long long>(sum.errors));
  std::printf("opponent_left %llu\n", static_cast<unsigned long long>(sum.opponent_left));
  // The CPU time is summed over all workers, so with several processes this can exceed 100.
  std::printf("generator_cpu_pct %.1f\n", 100.0 * sum.cpu_seconds / window);
  std::printf("generator_rss_peak_mb %.0f\n", static_cast<double>(sum.rss_peak_kib) / 1024.0);
  return 0;
}
