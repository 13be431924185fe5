// Frame costs of every screen, of one busy board, and the random fleet.

#include "main/game_app.h"
#include "ui/screens/board_geometry.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace wz {
namespace {

struct BenchClock {
  std::uint32_t now = 0;
  Point mouse{-1, -1};
};

BenchClock& bench_clock() {
  static BenchClock clock;
  return clock;
}

// One headless application for all benchmarks: SDL's dummy driver, a settings file that does not
// exist (nothing is ever written), and a hand-driven clock and pointer.
GameApp& bench_app() {
  static GameApp* app = [] {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    AppConfig config;
    config.server_url = "ws://127.0.0.1:9/ws";
    config.lan_server_url = "ws://127.0.0.1:9/ws";
    config.settings_path = std::filesystem::temp_directory_path() / "wogenzorn-bench-none" / "settings.json";
    config.ticks = [] { return bench_clock().now; };
    config.pointer = [] { return bench_clock().mouse; };
    return new GameApp(std::move(config));
  }();
  return *app;
}

// The stamp cache's figures for the frames just measured: how many shapes it keeps, in how many
// bytes, per frame how many shapes came from a stamp, how many stamps were built and how many
// stampable shapes went to Cairo, and how many stamps were evicted.
class StampCounters {
 public:
  explicit StampCounters(const Canvas& canvas) : canvas_(canvas), start_(canvas.stamp_stats()) {}
  void report(benchmark::State& state) const {
    const Canvas::StampStats& now = canvas_.stamp_stats();
    const auto per_frame = [&](std::uint64_t n) {
      return benchmark::Counter(static_cast<double>(n), benchmark::Counter::kAvgIterations);
    };
    state.counters["stamps"] = static_cast<double>(canvas_.stamp_count());
    state.counters["stamp_KiB"] = static_cast<double>(canvas_.stamp_bytes()) / 1024.0;
    state.counters["hits/frame"] = per_frame(now.hits - start_.hits);
    state.counters["built/frame"] = per_frame(now.built - start_.built);
    state.counters["direct/frame"] = per_frame(now.direct - start_.direct);
    state.counters["evicted"] = static_cast<double>(now.evicted - start_.evicted);
  }

 private:
  const Canvas& canvas_;
  Canvas::StampStats start_;
};

// Turns the stamp cache on or off for one benchmark of the shared application, and back on after.
class Stamping {
 public:
  Stamping(GameApp& app, bool enabled) : app_(app) { app_.canvas().set_stamping(enabled); }
  ~Stamping() { app_.canvas().set_stamping(true); }
  Stamping(const Stamping&) = delete;
  Stamping& operator=(const Stamping&) = delete;

 private:
  GameApp& app_;
};

// How a benchmarked frame is drawn: as the game draws it, on the previous frame (only what changed
// is put back and drawn again), or whole: the backdrop copied and everything drawn, as after a
// change of screen.
enum class Frame { steady, whole };

void draw_frame(GameApp& app, Frame frame) {
  if (frame == Frame::whole) app.canvas().forget_drawing();
  app.draw();
  benchmark::DoNotOptimize(app.screen->pixels);
}

void BM_ScreenFrame(benchmark::State& state, const char* screen, bool stamping, Frame frame) {
  GameApp& app = bench_app();
  const Stamping road(app, stamping);
  app.state = screen;
  app.status.clear();
  app.room_code = "AB3CD";
  app.name_input.active = true;
  bench_clock().mouse = {-1, -1};
  const StampCounters counters(app.canvas());
  for (auto _ : state) {
    bench_clock().now += 16;  // a new frame: the animations move
    draw_frame(app, frame);
  }
  counters.report(state);
}
// The menu with its radar drawn whole through stamps and through Cairo alone, and as the game draws
// it at sixty frames a second, as the median of five runs.
BENCHMARK_CAPTURE(BM_ScreenFrame, menu, "menu", true, Frame::whole)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_ScreenFrame, menu_cairo_only, "menu", false, Frame::whole)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_ScreenFrame, menu_steady, "menu", true, Frame::steady)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_ScreenFrame, rules, "rules", true, Frame::whole)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScreenFrame, tutorial, "tutorial", true, Frame::whole)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScreenFrame, online, "online", true, Frame::whole)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScreenFrame, lobby, "lobby", true, Frame::whole)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScreenFrame, lobby_steady, "lobby", true, Frame::steady)->Unit(benchmark::kMicrosecond);

// Ten thousand menu frames (2.7 minutes of play, some 23 turns of the radar's sweep) from an empty
// cache: what the stamps hold at the end, and how many were ever built and evicted.
void BM_MenuStampMemory(benchmark::State& state) {
  GameApp& app = bench_app();
  Canvas& canvas = app.canvas();
  canvas.set_stamp_budget(0);
  canvas.set_stamp_budget(Canvas::DEFAULT_STAMP_BUDGET);
  app.state = "menu";
  app.status.clear();
  bench_clock().mouse = {-1, -1};
  const Canvas::StampStats start = canvas.stamp_stats();
  for (auto _ : state) {
    bench_clock().now += 16;
    app.draw();
    benchmark::DoNotOptimize(app.screen->pixels);
  }
  state.counters["stamps"] = static_cast<double>(canvas.stamp_count());
  state.counters["stamp_bytes"] = static_cast<double>(canvas.stamp_bytes());
  state.counters["built"] = static_cast<double>(canvas.stamp_stats().built - start.built);
  state.counters["evicted"] = static_cast<double>(canvas.stamp_stats().evicted - start.evicted);
}
BENCHMARK(BM_MenuStampMemory)->Iterations(10000)->Unit(benchmark::kMicrosecond);

void BM_FullBoard(benchmark::State& state) {
  GameApp& app = bench_app();
  const Fleet ships = random_fleet();
  Marks marks;
  const char* kinds[] = {"hit", "miss", "sunk"};
  for (int i = 0; i < 30; ++i) marks[Cell{(i * 7) % BOARD_SIZE, (i * 3 + i / 10) % BOARD_SIZE}] = kinds[i % 3];
  bench_clock().mouse = cell_centre(ENEMY_BOARD_ORIGIN, {4, 4});
  for (auto _ : state) {
    bench_clock().now += 16;
    app.draw_board(ENEMY_BOARD_ORIGIN, ships, marks, true, true);
    benchmark::DoNotOptimize(app.screen->pixels);
  }
  state.counters["marks"] = static_cast<double>(marks.size());
}
BENCHMARK(BM_FullBoard)->Unit(benchmark::kMicrosecond);

// A fixed fleet from a seeded generator, so that every run draws the same picture.
Fleet seeded_fleet(unsigned seed) {
  std::mt19937 generator(seed);
  return random_fleet([&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(generator); });
}

// Forty marks on a sea with `ships`: two ships sunk, hits on the others, misses on open water.
Marks busy_marks(const Fleet& ships) {
  Marks marks;
  for (const size_t sunk : {size_t{0}, size_t{4}}) {
    for (const Cell& c : ships[sunk]) marks[c] = "sunk";
  }
  for (const size_t hit : {size_t{1}, size_t{2}}) {
    for (const Cell& c : ships[hit]) marks[c] = "hit";
  }
  for (int i = 0; marks.size() < 40; ++i) {
    const Cell c{(i * 7) % BOARD_SIZE, (i * 3 + i / 10) % BOARD_SIZE};
    marks.emplace(c, "miss");
  }
  return marks;
}

// The battle at its busiest: both seas full of marks, four shots in flight, the hydrophone ping
// spreading, the pointer on the enemy sea in the own turn, and a status text.
void BM_BattleFrame(benchmark::State& state, bool stamping, Frame drawing) {
  GameApp& app = bench_app();
  const Stamping road(app, stamping);
  app.state = "battle";
  app.status = "TREFFER — du darfst noch einmal!";
  app.room_code = "AB3CD";
  app.player = 1;
  app.players = {{1, "Kapitän Roß"}, {2, "Möwe"}};
  app.turn = 1;
  app.winner.reset();
  app.shots_fired = 12;
  app.sonar_used = true;
  app.sonar_mode = false;
  app.fleet = seeded_fleet(1);
  app.own_marks = busy_marks(app.fleet);
  app.enemy_marks = busy_marks(seeded_fleet(2));
  app.scan_info = std::make_pair(Cell{4, 6}, std::string("schwach"));
  bench_clock().mouse = cell_centre(ENEMY_BOARD_ORIGIN, {6, 3});
  const StampCounters counters(app.canvas());
  std::uint32_t frame = 0;
  for (auto _ : state) {
    bench_clock().now += 16;
    const std::uint32_t now = bench_clock().now;
    // Ages and the ping's time run through their whole range, so every ring size is drawn.
    const std::uint32_t age = (frame * 16) % 1050;
    app.effects = {Effect{cell_centre(ENEMY_BOARD_ORIGIN, {2, 2}), "hit", now - age},
                   Effect{cell_centre(ENEMY_BOARD_ORIGIN, {8, 8}), "miss", now - (age + 500) % 1050},
                   Effect{cell_centre(OWN_BOARD_ORIGIN, {1, 7}), "hit", now - (age + 250) % 1050},
                   Effect{cell_centre(OWN_BOARD_ORIGIN, {5, 0}), "miss", now - (age + 800) % 1050}};
    app.scan_started = now - (frame * 16) % 3200;
    draw_frame(app, drawing);
    ++frame;
  }
  counters.report(state);
  app.effects.clear();
  app.scan_info.reset();
  app.status.clear();
}
// Drawn whole through stamps and through Cairo alone, and as the game draws it, as the median of
// five runs.
BENCHMARK_CAPTURE(BM_BattleFrame, stamps, true, Frame::whole)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_BattleFrame, cairo_only, false, Frame::whole)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_BattleFrame, steady, true, Frame::steady)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Placing: three ships set, the fourth selected, its preview under the pointer, a status text.
void BM_PlacementFrame(benchmark::State& state, Frame frame) {
  GameApp& app = bench_app();
  app.state = "placement";
  app.status = "U-Boot ist als Nächstes dran.";
  app.fleet.clear();
  app.placement_ships = {};
  const Fleet ships = seeded_fleet(3);
  for (size_t i = 0; i < 3; ++i) {
    app.placement_ships[i] = ships[i];
    app.fleet.push_back(ships[i]);
  }
  app.selected_ship = 3;
  app.placement_horizontal = true;
  app.ready = false;
  Cell free{0, 0};
  for (int i = 0; i < BOARD_SIZE * BOARD_SIZE; ++i) {
    const Cell c{i % BOARD_SIZE, i / BOARD_SIZE};
    if (can_place_ship(ship_cells(c, FLEET[3], true), app.fleet)) {
      free = c;
      break;
    }
  }
  bench_clock().mouse = cell_centre(PLACEMENT_BOARD_ORIGIN, free);
  for (auto _ : state) {
    bench_clock().now += 16;
    draw_frame(app, frame);
  }
  app.status.clear();
}
BENCHMARK_CAPTURE(BM_PlacementFrame, whole, Frame::whole)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PlacementFrame, steady, Frame::steady)->Unit(benchmark::kMicrosecond);

void BM_RandomFleet(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(random_fleet());
}
BENCHMARK(BM_RandomFleet)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace wz
