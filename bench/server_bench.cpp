// Game server figures: the computer opponent's marksmanship, the memory of one open room, and
// 500 matches played at once over loopback (1,000 WebSocket connections).

#include "bot_captain.h"
#include "game_server.h"
#include "lobby.h"
#include "sea.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <random>
#include <vector>

namespace wz {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;


// The computer opponent against random fleets: shots (pings not counted) until the fleet is sunk.
void BM_BotShotsToSinkRandomFleet(benchmark::State& state) {
  // Every iteration plays this many games; the counters describe the last iteration, and with
  // Iterations(1) that is the only one.
  constexpr int GAMES = 1000;
  double average = 0;
  int worst = 0;
  for (auto _ : state) {
    long total = 0;
    // Reset for each iteration, so worst_shots is the maximum over that iteration's games only.
    worst = 0;
    for (int game = 0; game < GAMES; ++game) {
      // random_fleet() gets no generator here; only the captain's sequence is fixed, by the game
      // index below.
      Sea sea(random_fleet());
      BotCaptain captain(static_cast<std::uint32_t>(game));
      int shots = 0;
      // The 100-shot cap ends a game whose fleet is never sunk; such a game enters the average and
      // the worst as 100 shots.
      while (!sea.all_sunk() && shots < 100) {
        const BotCaptain::Move move = captain.next_move();
        // A sonar move only feeds the echo back to the captain and does not count as a shot.
        if (move.sonar) {
          captain.record_echo(move.cell, sea.echo(move.cell));
          continue;
        }
        ++shots;
        const ShotOutcome outcome = sea.fire(move.cell);
        // On a sinking, the captain gets the sunk ship's cells from the sea's fleet; on any other
        // shot it gets an empty Ship.
        captain.record_shot(move.cell, outcome.hit, outcome.sunk_ship ? sea.fleet()[*outcome.sunk_ship] : Ship{});
      }
      total += shots;
      worst = std::max(worst, shots);
    }
    average = static_cast<double>(total) / GAMES;
  }
  state.counters["games"] = GAMES;
  state.counters["avg_shots"] = average;
  state.counters["worst_shots"] = worst;
}
BENCHMARK(BM_BotShotsToSinkRandomFleet)->Iterations(1)->Unit(benchmark::kMillisecond);

// Heap bytes that one room in the placing phase (two players, one fleet in) holds in the room logic.
void BM_MemoryPerOpenRoom(benchmark::State& state) {
  constexpr int ROOMS = 500;
  double per_room = 0;
  for (auto _ : state) {
    // Free heap is handed back first; uordblks counts the bytes in allocated chunks, so the
    // difference below is what the 500 rooms and their players keep.
    malloc_trim(0);
    const size_t before = mallinfo2().uordblks;
    {
      Lobby lobby;
      std::vector<std::shared_ptr<Lobby::Player>> players;
      std::string code;
      // Captures the code from the creator's "room_created". The join on the next lines reads
      // `code` at once, so this relies on handle() delivering that frame through the outbox before
      // it returns.
      const Outbox keep_code = [&code](Frame f) {
        const Message m = Message::parse(*f);
        if (m["event"] == "room_created") code = m["code"];
      };
      for (int i = 0; i < ROOMS; ++i) {
        auto one = lobby.enter(keep_code);
        // The joiner's frames are all discarded.
        auto two = lobby.enter([](Frame) {});
        lobby.handle(*one, make_message("create", {{"name", "Kapitän"}}));
        lobby.handle(*two, make_message("join", {{"name", "Gast"}, {"code", code}}));
        lobby.handle(*one, make_message("place", {{"ships", ships_message(random_fleet())}}));
        // Both players are kept in the vector, so every room is still open when memory is read
        // below.
        players.push_back(one);
        players.push_back(two);
      }
      // Read while the lobby and players are still alive; the block's end then frees them all.
      per_room = static_cast<double>(mallinfo2().uordblks - before) / ROOMS;
      benchmark::DoNotOptimize(lobby.open_rooms());
    }
  }
  state.counters["bytes_per_room"] = per_room;
}
BENCHMARK(BM_MemoryPerOpenRoom)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- 500 matches at once -----------------------------------------------------------------------

struct LoadStats {
  // One sample per attack, taken when the attacker reads its own "attack_result".
  std::vector<double> round_trips_us;
  long messages = 0;
  // finished is counted only by seat 1, so each match counts once; failed is counted per side.
  int finished = 0;
  int failed = 0;
  int in_battle = 0;
};

class LoadSide;

struct LoadMatch {
  // The match holds both sides, so the benchmark can close them at the end; pending handlers hold
  // them too.
  std::shared_ptr<LoadSide> one, two;
};

// One scripted client: creates or joins, places a random fleet, fires down a shuffled list of
// cells whenever it has the turn, and times each shot until its "attack_result".
class LoadSide : public std::enable_shared_from_this<LoadSide> {
 public:
  // Each side fires down every cell of the board in an order shuffled by its own seed, so no cell
  // is shot twice.
  LoadSide(net::io_context& ioc, LoadStats& stats, std::uint32_t seed) : ws_(ioc), stats_(stats) {
    for (int y = 0; y < BOARD_SIZE; ++y) {
      for (int x = 0; x < BOARD_SIZE; ++x) targets_.push_back({x, y});
    }
    std::shuffle(targets_.begin(), targets_.end(), std::mt19937(seed));
  }

  // Connects, handshakes, sends `first`, then starts the read loop. `on_code` is called when
  // "room_created" arrives.
  void start(unsigned short port, Message first, std::function<void(const std::string&)> on_code = {}) {
    on_code_ = std::move(on_code);
    first_ = std::move(first);
    beast::get_lowest_layer(ws_).async_connect(
        tcp::endpoint(net::ip::make_address("127.0.0.1"), port), [self = shared_from_this(), port](beast::error_code ec) {
          if (ec) return self->fail();
          self->ws_.async_handshake("127.0.0.1:" + std::to_string(port), "/ws", [self](beast::error_code hec) {
            if (hec) return self->fail();
            self->send(self->first_);
            self->read();
          });
        });
  }

  // Closing the socket cancels the side's pending read and write; their handlers then run fail().
  void close() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  // A side counts as failed at most once; done_ also ends its read loop.
  void fail() {
    if (!done_) ++stats_.failed;
    done_ = true;
  }

  // messages counts frames sent and frames received alike.
  void send(const Message& message) {
    ++stats_.messages;
    queue_.push_back(write_message(message));
    // Only one async_write may be outstanding on a WebSocket stream. A write starts here only if
    // the queue was empty, and write_next chains the rest.
    if (queue_.size() == 1) write_next();
  }

  void write_next() {
    ws_.async_write(net::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->fail();
      self->queue_.pop_front();
      if (!self->queue_.empty()) self->write_next();
    });
  }

  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->fail();
      const Message event = Message::parse(beast::buffers_to_string(self->buffer_.cdata()));
      // Emptied so the next read starts on a clean buffer.
      self->buffer_.consume(self->buffer_.size());
      ++self->stats_.messages;
      self->on_event(event);
      if (!self->done_) self->read();
    });
  }

  void on_event(const Message& event) {
    const std::string name = event.value("event", "");
    if (name == "room_created") {
      number_ = 1;
      if (on_code_) on_code_(event["code"]);
    } else if (name == "room_joined") {
      number_ = 2;
    } else if (name == "game_setup") {
      send(make_message("place", {{"ships", ships_message(random_fleet())}}));
    } else if (name == "game_started") {
      // Only seat 1 counts the battle, so each match adds one.
      if (number_ == 1) ++stats_.in_battle;
      play(event);
    } else if (name == "attack_result") {
      // Both sides read every "attack_result"; only the attacker records a round trip, timed from
      // sent_.
      if (event["attacker"] == number_) {
        stats_.round_trips_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent_).count());
      }
      // A frame with a winner ends this side; returning skips play(), so no further attack is
      // sent.
      if (event.contains("winner")) {
        done_ = true;
        if (number_ == 1) ++stats_.finished;
        return;
      }
      play(event);
    } else if (name == "error" || name == "opponent_left") {
      fail();
    }
  }

  void play(const Message& event) {
    // Fires only on its own turn; once all cells are used, the side stops firing.
    if (event["turn"] != number_ || targets_.empty()) return;
    sent_ = Clock::now();
    send(make_message("attack", {{"target", cell_message(targets_.back())}}));
    targets_.pop_back();
  }

  websocket::stream<beast::tcp_stream> ws_;
  LoadStats& stats_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  std::vector<Cell> targets_;
  Message first_;
  std::function<void(const std::string&)> on_code_;
  Clock::time_point sent_;
  int number_ = 0;
  bool done_ = false;
};

void BM_FiveHundredMatchesAtOnce(benchmark::State& state) {
  constexpr int MATCHES = 500;
  for (auto _ : state) {
    ServerOptions options;
    // Port 0 lets the server pick a free port; server.port() reads it back after start().
    options.port = 0;
    options.log = false;
    // All-out load from one address: the limits against floods would only measure themselves.
    options.max_per_address = 0;
    options.rate_per_second = 0;
    GameServer server(options);
    server.start();

    net::io_context ioc;
    LoadStats stats;
    std::vector<LoadMatch> matches;
    const auto started = Clock::now();
    for (int i = 0; i < MATCHES; ++i) {
      // Seeds 2i and 2i+1 give every side its own shot order.
      LoadMatch match{std::make_shared<LoadSide>(ioc, stats, 2 * i), std::make_shared<LoadSide>(ioc, stats, 2 * i + 1)};
      // The creator's callback holds the joiner only weakly and starts it only while the match
      // still owns it.
      std::weak_ptr<LoadSide> joiner = match.two;
      const unsigned short port = server.port();
      // The joiner connects only after the creator has learned the room code.
      match.one->start(port, make_message("create", {{"name", "Kapitän"}}), [joiner, port](const std::string& code) {
        if (auto side = joiner.lock()) {
          side->start(port, make_message("join", {{"name", "Gast"}, {"code", code}}));
        }
      });
      matches.push_back(std::move(match));
    }
    // Bounded: the whole load gets at most a minute.
    const auto deadline = started + std::chrono::seconds(60);
    while (stats.finished + stats.failed < MATCHES && Clock::now() < deadline) ioc.run_for(std::chrono::milliseconds(50));
    // Wall time up to the end of play, before closing; messages_per_s and the manual iteration
    // time both use it.
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // Read before the clients close, so it counts the connections still open at the end of play.
    const size_t open_connections = server.open_connections();
    for (LoadMatch& m : matches) {
      m.one->close();
      m.two->close();
    }
    // Lets the close handlers run before the server stops.
    ioc.run_for(std::chrono::milliseconds(200));
    server.stop();

    std::sort(stats.round_trips_us.begin(), stats.round_trips_us.end());
    const auto percentile = [&](double p) {
      if (stats.round_trips_us.empty()) return 0.0;
      // Index p·(n−1), rounded down: with 1,000 samples p99 takes index 989 (989.01) of the sorted
      // list.
      return stats.round_trips_us[static_cast<size_t>(p * static_cast<double>(stats.round_trips_us.size() - 1))];
    };
    state.counters["matches_finished"] = stats.finished;
    state.counters["failed"] = stats.failed;
    state.counters["connections"] = static_cast<double>(open_connections);
    state.counters["attacks"] = static_cast<double>(stats.round_trips_us.size());
    state.counters["attack_rtt_p50_us"] = percentile(0.50);
    state.counters["attack_rtt_p99_us"] = percentile(0.99);
    state.counters["messages_per_s"] = static_cast<double>(stats.messages) / seconds;
    // With UseManualTime, the reported time is this wall-clock duration of the whole load.
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_FiveHundredMatchesAtOnce)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace wz
