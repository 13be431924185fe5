// Frame and primitive costs on a headless surface.

#include "main/game_app.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace wz {
namespace {

struct HeadlessApp {
  HeadlessApp() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    AppConfig config;
    config.server_url = "ws://127.0.0.1:9/ws";
    config.lan_server_url = config.server_url;
    config.settings_path = "/nonexistent/wogenzorn-bench/settings.json";
    config.ticks = [this] { return now; };
    config.pointer = [] { return Point{590, 400}; };
    app = std::make_unique<GameApp>(std::move(config));
  }
  std::uint32_t now = 0;
  std::unique_ptr<GameApp> app;
};

// What every frame pays before any screen is painted: the backdrop copy, the ambient animation
// and the status bar (the screen painters are measured on their own).
void BM_ShellFrame(benchmark::State& state) {
  HeadlessApp h;
  h.app->status = "Verbinde mit dem Flottenserver …";
  for (auto _ : state) {
    h.now += 16;
    // As every frame starts: the backdrop put back where the previous frame drew.
    h.app->canvas().restore_from(h.app->background.get());
    h.app->draw_ambient();
    h.app->draw_status();
    h.app->canvas().finish_restore();
  }
}
BENCHMARK(BM_ShellFrame)->Unit(benchmark::kMicrosecond);

// The whole backdrop, as a frame would start without tracking what it drew.
void BM_BackgroundCopy(benchmark::State& state) {
  HeadlessApp h;
  for (auto _ : state) h.app->canvas().copy_from(h.app->background.get());
}
BENCHMARK(BM_BackgroundCopy)->Unit(benchmark::kMicrosecond);

void BM_Ambient(benchmark::State& state) {
  HeadlessApp h;
  for (auto _ : state) {
    h.now += 16;
    h.app->draw_ambient();
  }
}
BENCHMARK(BM_Ambient)->Unit(benchmark::kMicrosecond);

void BM_Primitive(benchmark::State& state) {
  HeadlessApp h;
  Canvas& c = h.app->canvas();
  const int which = static_cast<int>(state.range(0));
  for (auto _ : state) {
    switch (which) {
      case 0: c.fill_rect({100, 100, 300, 60}, PANEL, 10); break;
      case 1: c.stroke_rect({100, 100, 300, 60}, CYAN, 2, 10); break;
      case 2: c.fill_circle({300, 300}, 12, CORAL); break;
      case 3: c.stroke_circle({300, 300}, 12, 2, CORAL); break;
      case 4: c.line({100, 100}, {500, 140}, WHITE, 3); break;
      default: h.app->text("NEUEN RAUM ERSTELLEN", {590, 400}, 19, WHITE, true, true); break;
    }
  }
  static const char* const NAMES[] = {"fill_rect r10", "stroke_rect w2 r10", "fill_circle r12", "stroke_circle r12 w2",
                                      "line w3", "text 19px bold (cached)"};
  state.SetLabel(NAMES[which]);
}
BENCHMARK(BM_Primitive)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

void BM_Button(benchmark::State& state) {
  HeadlessApp h;
  for (auto _ : state) {
    h.app->targets.clear();
    h.app->button({440, 380, 300, 54}, "ONLINE SPIELEN", "online", true);
  }
}
BENCHMARK(BM_Button)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace wz
