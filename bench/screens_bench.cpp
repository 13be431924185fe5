// Frame costs of the screens before the match and of one busy board, and the random fleet.

#include "main/game_app.h"
#include "ui/screens/board_geometry.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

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

void BM_ScreenFrame(benchmark::State& state, const char* screen) {
  GameApp& app = bench_app();
  app.state = screen;
  app.status.clear();
  app.room_code = "AB3CD";
  app.name_input.active = true;
  bench_clock().mouse = {-1, -1};
  for (auto _ : state) {
    bench_clock().now += 16;  // a new frame: the animations move
    app.draw();
    benchmark::DoNotOptimize(app.screen->pixels);
  }
}
BENCHMARK_CAPTURE(BM_ScreenFrame, menu, "menu")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScreenFrame, rules, "rules")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScreenFrame, tutorial, "tutorial")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScreenFrame, online, "online")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScreenFrame, lobby, "lobby")->Unit(benchmark::kMicrosecond);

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

void BM_RandomFleet(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(random_fleet());
}
BENCHMARK(BM_RandomFleet)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace wz
