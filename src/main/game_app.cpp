#include "main/game_app.h"

#include "network/network_client.h"
#include "ui/screens/board_geometry.h"

#include <SDL.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <pwd.h>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace wz {

namespace {

std::atomic<bool> g_interrupted{false};

extern "C" void on_sigint(int) { g_interrupted.store(true, std::memory_order_relaxed); }

std::string environment_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string(fallback);
}

std::runtime_error sdl_failure(const std::string& what) { return std::runtime_error(what + ": " + SDL_GetError()); }

}  // namespace

void request_interrupt() { g_interrupted.store(true, std::memory_order_relaxed); }
bool interrupt_requested() { return g_interrupted.load(std::memory_order_relaxed); }

void install_interrupt_handler() {
  struct sigaction action {};
  action.sa_handler = on_sigint;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

std::filesystem::path default_settings_path() {
  std::filesystem::path home;
  if (const char* env_home = std::getenv("HOME"); env_home != nullptr && *env_home != '\0') {
    home = env_home;
  } else if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    home = entry->pw_dir;
  }
  return home / "Library" / "Application Support" / "Wogen Zorn" / "settings.json";
}

AppConfig config_from_environment() {
  AppConfig config;
  config.server_url = environment_or("WOGENZORN_SERVER", DEFAULT_SERVER_URL);
  config.lan_server_url = environment_or("WOGENZORN_LAN_SERVER", DEFAULT_LAN_SERVER_URL);
  config.settings_path = default_settings_path();
  return config;
}

void FrameClock::tick(int fps) {
  const auto frame = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::seconds(1)) / fps;
  const auto now = std::chrono::steady_clock::now();
  // After a stall (a slow frame, a suspended process) the schedule restarts instead of racing to
  // catch up with frames that were never shown.
  if (next_.time_since_epoch().count() == 0 || now - next_ > frame) {
    next_ = now + frame;
    return;
  }
  std::this_thread::sleep_until(next_);
  next_ += frame;
}

SdlSession::SdlSession() {
  // SIGINT is ours: the loop notices it and ends with success, instead of SDL turning it into a
  // close request.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Subsystems are reference-counted, so two applications in one process (benchmarks) do not pull
  // the display from under each other.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) throw sdl_failure("SDL konnte nicht gestartet werden");
  // SDL falls back to an invisible driver when there is no display. A player would see nothing,
  // so that only counts when asked for by name (the tests do).
  const char* driver = SDL_GetCurrentVideoDriver();
  const std::string chosen = driver != nullptr ? driver : "";
  if (std::getenv("SDL_VIDEODRIVER") == nullptr && (chosen == "offscreen" || chosen == "dummy" || chosen.empty())) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    throw std::runtime_error("Keine Anzeige verfügbar");
  }
}

SdlSession::~SdlSession() { SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS); }

void SurfaceDeleter::operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
void WindowDeleter::operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }

GameApp::GameApp(AppConfig config) : config_(std::move(config)) {
  // By default SDL shows a window surface through a texture of its 2D renderer. Without a GPU
  // driver (a VM, remote X, Xvfb) that loads a software OpenGL (Mesa's llvmpipe: tens of megabytes
  // and two busy threads) only to show pixels that were already drawn in software. X11 has a
  // framebuffer of its own (shared memory), so there the frame goes straight to it. Drivers without
  // one (Wayland) keep SDL's default, the only way they can show a surface; the environment variable
  // SDL_FRAMEBUFFER_ACCELERATION still overrides both.
  if (const char* driver = SDL_GetCurrentVideoDriver(); driver != nullptr && std::string_view(driver) == "x11") {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  }
  window_.reset(SDL_CreateWindow(WINDOW_TITLE, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, WIDTH, HEIGHT, 0));
  if (!window_) throw sdl_failure("Fenster konnte nicht geöffnet werden");
  SDL_Surface* window_surface = SDL_GetWindowSurface(window_.get());
  if (window_surface == nullptr) throw sdl_failure("Fensterfläche nicht verfügbar");
  const Uint32 format = window_surface->format->format;
  if (format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888) {
    screen = window_surface;
  } else {
    own_screen_.reset(SDL_CreateRGBSurfaceWithFormat(0, WIDTH, HEIGHT, 32, SDL_PIXELFORMAT_RGB888));
    if (!own_screen_) throw sdl_failure("Zeichenfläche konnte nicht angelegt werden");
    screen = own_screen_.get();
  }
  canvas_ = std::make_unique<Canvas>(screen);
  SDL_StartTextInput();

  font_paths[false] = find_font_file("Arial", false);
  font_paths[true] = find_font_file("Arial", true);
  background = make_background();
  online_tutorial_seen = load_tutorial_seen();
}

GameApp::~GameApp() {
  // The worker shares its state with the client, so this is about the server, not memory: a room
  // left by ending the game is closed without "leave".
  if (network) network->close();
}

std::uint32_t GameApp::ticks() const { return config_.ticks ? config_.ticks() : SDL_GetTicks(); }

Point GameApp::pointer() const {
  if (config_.pointer) return config_.pointer();
  Point p;
  SDL_GetMouseState(&p.x, &p.y);
  return p;
}

GameApp::RunEnd GameApp::run() {
  while (running) {
    if (interrupt_requested()) return RunEnd::interrupted;
    process_network();
    // Taken after the network step, so that what arrives while it runs is handled in this frame.
    const std::vector<WindowEvent> events = config_.window_events ? config_.window_events() : collect_window_events();
    finish_frame(events);
    clock.tick(FPS);
  }
  if (network) network->close();
  return interrupt_requested() ? RunEnd::interrupted : RunEnd::finished;
}

void GameApp::run_frame(std::span<const WindowEvent> events) {
  process_network();
  finish_frame(events);
}

void GameApp::finish_frame(std::span<const WindowEvent> events) {
  for (const WindowEvent& event : events) {
    if (event.kind == WindowEvent::Kind::exposed) present_whole_ = true;
    handle_event(event);
  }
  draw();
  present();
}

void GameApp::present() {
  if (own_screen_) {
    SDL_BlitSurface(own_screen_.get(), nullptr, SDL_GetWindowSurface(window_.get()), nullptr);
    SDL_UpdateWindowSurface(window_.get());
    return;
  }
  if (present_whole_) {
    present_whole_ = false;
    SDL_UpdateWindowSurface(window_.get());
    return;
  }
  // Only what changed since the previous frame travels to the window system (on X11 each rectangle
  // is one shared-memory put instead of the whole window's 3.6 MB).
  std::vector<SDL_Rect> rects;
  for (const Rect& r : canvas_->changed_rects()) rects.push_back({r.x, r.y, r.w, r.h});
  if (!rects.empty()) SDL_UpdateWindowSurfaceRects(window_.get(), rects.data(), static_cast<int>(rects.size()));
}

void GameApp::handle_event(const WindowEvent& event) {
  if (event.kind == WindowEvent::Kind::quit) {
    running = false;
    return;
  }
  name_input.handle(event);
  code_input.handle(event);

  const bool editing_fleet = state == "placement" && !ready;
  if (event.kind == WindowEvent::Kind::key_down) {
    if (event.key == SDLK_r && editing_fleet) {
      rotate_selected_ship();
      return;
    }
    if (event.key == SDLK_ESCAPE) {
      if (state == "menu") {
        running = false;
      } else if (state == "rules" || state == "online" || state == "tutorial") {
        state = "menu";
      } else {
        leave_room();
      }
    }
    return;
  }
  if (event.kind != WindowEvent::Kind::mouse_up) return;
  if (event.button == SDL_BUTTON_RIGHT && editing_fleet) {
    rotate_selected_ship();
    return;
  }
  if (event.button != SDL_BUTTON_LEFT) return;

  // Later targets lie on top, so the walk runs newest first.
  for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
    if (it->rect.contains(event.position)) {
      const std::string action = it->action;  // `activate` may not outlive the list it came from
      activate(action);
      return;
    }
  }
  if (editing_fleet) {
    if (auto cell = board_cell(PLACEMENT_BOARD_ORIGIN, event.position)) select_or_place_ship(*cell);
  } else if (state == "battle") {
    if (auto cell = board_cell(ENEMY_BOARD_ORIGIN, event.position)) fire_or_scan(*cell);
  }
}

void GameApp::activate(const std::string& action) {
  static constexpr std::string_view SELECT_SHIP = "select_ship:";
  if (action == "online") {
    state = online_tutorial_seen ? "online" : "tutorial";
    status.clear();
  } else if (action == "tutorial_done") {
    online_tutorial_seen = true;
    save_tutorial_seen();
    state = "online";
    status.clear();
  } else if (action == "rules") {
    state = "rules";
  } else if (action == "quit") {
    running = false;
  } else if (action == "back") {
    state = "menu";
  } else if (action == "focus_name") {
    name_input.active = true;
    code_input.active = false;
  } else if (action == "focus_code") {
    code_input.active = true;
    name_input.active = false;
  } else if (action == "create") {
    connect_and_send("create", {{"name", name_input.value}});
  } else if (action == "join") {
    connect_and_send("join", {{"name", name_input.value}, {"code", code_input.value}});
  } else if (action == "copy") {
    copy_room_code();
  } else if (action.starts_with(SELECT_SHIP)) {
    const std::string digits = action.substr(SELECT_SHIP.size());
    if (!ready && digits.size() == 1 && digits[0] >= '0' && digits[0] <= '4') select_ship(digits[0] - '0');
  } else if (action == "rotate") {
    if (!ready) rotate_selected_ship();
  } else if (action == "shuffle") {
    if (!ready) shuffle_fleet();
  } else if (action == "ready") {
    if (!ready) confirm_fleet();
  } else if (action == "sonar") {
    if (turn.has_value() && *turn == player && !sonar_used && shots_fired >= 3) toggle_sonar();
  } else if (action == "leave") {
    leave_room();
  }
}

void GameApp::draw() {
  // The frame is built on the previous one: only tiles whose drawing changed are put back from
  // the still backdrop and drawn again, when the frame is finished.
  canvas_->restore_from(background.get());
  draw_ambient();
  targets.clear();
  if (state == "menu") {
    draw_menu();
  } else if (state == "rules") {
    draw_rules();
  } else if (state == "tutorial") {
    draw_tutorial();
  } else if (state == "online") {
    draw_online();
  } else if (state == "lobby") {
    draw_lobby();
  } else if (state == "placement") {
    draw_placement();
  } else if (state == "battle") {
    draw_battle();
  }
  if (!status.empty()) draw_status();
  canvas_->finish_restore();
}

std::optional<Cell> GameApp::board_cell(Point origin, Point position) const { return cell_at(origin, position); }

}  // namespace wz
