#pragma once
// The application object: owns the window, the look, the two text fields, all match state and at
// most one network client. It belongs to the main thread alone. Its operations are spread over the
// layers: the loop, routing and actions in main/, the controllers in game/, the widgets in ui/ and
// the painters in ui/screens/.

#include "network/protocol.h"
#include "rules/fleet.h"
#include "ui/canvas.h"
#include "ui/fonts.h"
#include "ui/geometry.h"
#include "ui/palette.h"
#include "ui/text_input.h"
#include "ui/window_event.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

struct SDL_Window;
struct SDL_Surface;

namespace wz {

class NetworkClient;

inline constexpr int WIDTH = 1180;
inline constexpr int HEIGHT = 760;
inline constexpr int FPS = 60;
inline constexpr const char* WINDOW_TITLE = "Wogen Zorn — Online";

// Board coordinate → mark string ("hit", "miss" or "sunk").
using Marks = std::map<Cell, std::string>;

struct HitTarget {
  Rect rect;
  std::string action;
};

// One shot animation: where it plays (cell centre on its board), the result, and when it began.
struct Effect {
  Point position;
  std::string kind;
  std::uint32_t started = 0;
};

struct AppConfig {
  std::string server_url;
  std::string lan_server_url;
  std::filesystem::path settings_path;
  // Where time and the pointer come from; empty means SDL's tick clock and mouse state. Tests set
  // both so that any frame can be drawn and checked headless.
  std::function<std::uint32_t()> ticks;
  std::function<Point()> pointer;
  // Puts a text on the system clipboard and tells whether that worked; empty means SDL's
  // clipboard (`system_clipboard`). Tests set it to stand in for a machine without one.
  std::function<bool(const std::string&)> clipboard;
  // Where "shuffle" gets its fleet; empty means the rules' own unseeded generator. Tests set it to
  // stand in for a generator that gives up.
  std::function<Fleet()> random_fleet;
  // Where `run` takes each frame's window events from; empty means SDL's event queue.
  std::function<std::vector<WindowEvent>()> window_events;
};

// SDL's clipboard: false when no clipboard is available.
bool system_clipboard(const std::string& text);

// The default URLs apply when the variables are unset; a set but empty variable is used as it is.
inline constexpr const char* DEFAULT_SERVER_URL = "wss://spiel.wogenzorn.de/ws";
inline constexpr const char* DEFAULT_LAN_SERVER_URL = "ws://wogenzorn.local/ws";

// Reads WOGENZORN_SERVER, WOGENZORN_LAN_SERVER and the home folder once.
AppConfig config_from_environment();
// "~/Library/Application Support/Wogen Zorn/settings.json" on every platform.
std::filesystem::path default_settings_path();

// Paces the loop to at most a given number of frames per second.
class FrameClock {
 public:
  void tick(int fps);

 private:
  std::chrono::steady_clock::time_point next_{};
};

// Owns SDL's video subsystem for as long as the application lives.
class SdlSession {
 public:
  SdlSession();
  ~SdlSession();
  SdlSession(const SdlSession&) = delete;
  SdlSession& operator=(const SdlSession&) = delete;
};

struct SurfaceDeleter {
  void operator()(SDL_Surface* surface) const;
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

struct WindowDeleter {
  void operator()(SDL_Window* window) const;
};

// Set from the SIGINT handler; the loop checks it before every frame.
void request_interrupt();
bool interrupt_requested();
void install_interrupt_handler();

class GameApp {
 public:
  explicit GameApp(AppConfig config);
  ~GameApp();
  GameApp(const GameApp&) = delete;
  GameApp& operator=(const GameApp&) = delete;

  enum class RunEnd { finished, interrupted };
  // Runs frames until `running` is false (then closes the client) or SIGINT arrives (then leaves
  // the client alone, since its worker never keeps the process alive).
  RunEnd run();
  // One frame without pacing: network step, the given events, draw, present.
  void run_frame(std::span<const WindowEvent> events);
  // The part of a frame after the network step: the events, draw, present.
  void finish_frame(std::span<const WindowEvent> events);

  void handle_event(const WindowEvent& event);
  void activate(const std::string& action);
  void draw();
  void present();

  bool load_tutorial_seen() const;
  void save_tutorial_seen() const;

  std::uint32_t ticks() const;
  Point pointer() const;
  Canvas& canvas() { return *canvas_; }
  const AppConfig& config() const { return config_; }

  // ---- look and widgets (ui/) ----
  Font& font(int size, bool bold = false);
  Rect text(std::string_view value, Point position, int size = 24, Color color = WHITE,
            bool bold = false, bool center = false);
  SurfacePtr make_background();
  void draw_ambient();
  void glass_panel(Rect rect, bool strong = false);
  void button(Rect rect, std::string_view label, std::string action, bool accent = false, bool disabled = false,
              int font_size = 19);
  void input_box(Rect rect, const TextInput& field, std::string_view label, std::string action);
  void title(std::string_view subtitle = "TAKTIK • HYDROPHON • NERVENKITZEL");
  void draw_status();

  // ---- screens (ui/screens/) ----
  void draw_menu();
  void draw_rules();
  void draw_tutorial();
  void draw_online();
  void draw_lobby();
  void draw_placement();
  void draw_battle();
  // Every live shot animation; drops those older than their lifetime.
  void draw_effects();
  // The ping's rings and crosshair on the board at `origin`, for as long as the ping lasts.
  void draw_hydrophon_overlay(Point origin, Cell center, const std::string& signal);
  // The menu's sonar display and the room screen's waiting animation; both follow the tick clock.
  void draw_radar(Point center, int radius);
  void draw_loader(Point center);

  // ---- boards (ui/screens/) ----
  std::optional<Cell> board_cell(Point origin, Point position) const;
  void draw_board(Point origin, const std::vector<Ship>& ships, const Marks& marks, bool show_ships,
                  bool interactive = false, const std::optional<std::vector<Cell>>& selected_cells = std::nullopt);
  void draw_ship_hull(Point origin, const Ship& ship);
  void draw_placement_preview(Point origin);

  // ---- rooms (game/) ----
  void connect_and_send(const std::string& action, const Members& members);
  void leave_room();
  void reset_match();
  // Empties the fleet, the slots and every battle field; shared by leaving a room and by the start
  // of a new match, which then set the selection and the room fields each their own way.
  void clear_fleet_and_battle();
  void copy_room_code();

  // ---- placement editor (game/) ----
  void select_ship(int index);
  void rotate_selected_ship();
  void select_or_place_ship(Cell cell);
  void sync_placed_fleet();
  // The slot whose ship covers `cell`, if any.
  std::optional<int> slot_at(Cell cell) const;
  // The ships of every other slot that holds one, in slot order: what a candidate for `slot` must
  // not touch. Its own present cells are no obstacle, so a ship may move onto them.
  std::vector<Ship> ships_except(int slot) const;
  void shuffle_fleet();
  void confirm_fleet();

  // ---- match events (game/) ----
  void process_network();
  // One delivered message, server event or transport event; `process_network` applies each in turn.
  void apply_event(const Message& message);
  void apply_attack(const Message& message);
  void fire_or_scan(Cell cell);
  void toggle_sonar();

 private:
  AppConfig config_;
  SdlSession sdl_;
  FontLibrary font_library_;
  std::unique_ptr<SDL_Window, WindowDeleter> window_;
  // The first frame, and the next after the window system may have lost the window's contents,
  // goes to the window whole.
  bool present_whole_ = true;
  SurfacePtr own_screen_;  // only when the window's own surface has a format Cairo cannot draw on

 public:
  // Fields, in the order the constructor sets them.
  SDL_Surface* screen = nullptr;
  FrameClock clock;
  std::map<std::pair<int, bool>, std::unique_ptr<Font>> fonts;
  std::map<bool, std::optional<std::string>> font_paths;
  SurfacePtr background;
  bool running = true;
  std::string state = "menu";
  std::vector<HitTarget> targets;
  TextInput name_input{"Kapitän", 18, false};
  TextInput code_input{"", 5, true};
  std::unique_ptr<NetworkClient> network;
  std::string status;
  std::string room_code;
  int player = 0;
  std::map<int, std::string> players;
  Fleet fleet;
  std::array<std::optional<Ship>, 5> placement_ships;
  std::optional<int> selected_ship;
  bool placement_horizontal = true;
  bool ready = false;
  std::optional<int> turn;
  int shots_fired = 0;
  Marks own_marks;
  Marks enemy_marks;
  bool sonar_mode = false;
  bool sonar_used = false;
  std::optional<std::pair<Cell, std::string>> scan_info;
  std::uint32_t scan_started = 0;
  std::optional<int> winner;
  std::vector<Effect> effects;
  bool online_tutorial_seen = false;

 private:
  std::unique_ptr<Canvas> canvas_;
};

}  // namespace wz
