// Draws the menu, the placement screen and the battle screen with the real application, headless
// and at fixed ticks and pointer positions, and writes each frame as a PNG.
//
//   wogenzorn-screenshots [FOLDER]     (default: docs/screenshots)

#include "main/game_app.h"
#include "ui/screens/board_geometry.h"

#include <SDL.h>
#include <cairo.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

using namespace wz;

// Wraps the surface's pixels in a Cairo image without copying them and writes that image as a PNG;
// the surface is locked around the read when SDL requires it.
void write_png(SDL_Surface* surface, const std::filesystem::path& file) {
  if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
  // The screen is XRGB8888 or ARGB8888 with opaque pixels: Cairo's RGB24 reads both as they are.
  cairo_surface_t* image = cairo_image_surface_create_for_data(static_cast<unsigned char*>(surface->pixels),
                                                               CAIRO_FORMAT_RGB24, surface->w, surface->h,
                                                               surface->pitch);
  const cairo_status_t status = cairo_surface_write_to_png(image, file.c_str());
  cairo_surface_destroy(image);
  // The Cairo image is destroyed before the unlock, so it never refers to pixels of an unlocked
  // surface.
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    // The error travels up to main, which prints it and ends the program with a failure status.
    throw std::runtime_error("cannot write " + file.string() + ": " + cairo_status_to_string(status));
  }
}

// Builds the ship from its start cell, the length of the given FLEET slot and its orientation, and
// checks it against the ships already placed.
Ship placed(Cell start, int slot, bool horizontal, const std::vector<Ship>& others) {
  Ship ship = ship_cells(start, FLEET[static_cast<size_t>(slot)], horizontal);
  if (!can_place_ship(ship, others)) throw std::logic_error("the pictured fleet breaks the placement rule");
  return ship;
}

// The player's fleet: each ship in a spot of its own, every slot legal against the ones before.
Fleet pictured_fleet() {
  // The order matters: each call checks only against the ships pushed before it.
  Fleet fleet;
  fleet.push_back(placed({1, 1}, 0, true, fleet));
  fleet.push_back(placed({8, 2}, 1, false, fleet));
  fleet.push_back(placed({2, 4}, 2, true, fleet));
  fleet.push_back(placed({0, 7}, 3, false, fleet));
  fleet.push_back(placed({4, 8}, 4, true, fleet));
  return fleet;
}

// Sets up the placement screen by writing the app's state directly: three ships placed, slot 3
// chosen and horizontal, the clock fixed at 5200 and the pointer over cell (3, 7).
void show_placement(GameApp& app, std::uint32_t& now, Point& pointer) {
  const Fleet fleet = pictured_fleet();
  app.state = "placement";
  app.room_code = "K7QX2";
  app.player = 1;
  app.fleet.assign(fleet.begin(), fleet.begin() + 3);
  app.placement_ships = {};
  for (size_t i = 0; i < 3; ++i) app.placement_ships[i] = fleet[i];
  app.selected_ship = 3;
  app.placement_horizontal = true;
  app.ready = false;
  app.status = "U-Boot ist als Nächstes dran.";
  now = 5200;
  pointer = cell_centre(PLACEMENT_BOARD_ORIGIN, {3, 7});
}

void show_battle(GameApp& app, std::uint32_t& now, Point& pointer) {
  app.state = "battle";
  app.room_code = "K7QX2";
  app.player = 1;
  app.players = {{1, "Kapitän Roß"}, {2, "Möwe"}};
  app.fleet = pictured_fleet();
  app.placement_ships = {};
  for (size_t i = 0; i < app.fleet.size(); ++i) app.placement_ships[i] = app.fleet[i];
  app.selected_ship.reset();
  app.ready = true;
  app.turn = 1;
  app.winner.reset();
  app.shots_fired = 9;
  app.sonar_mode = false;
  app.sonar_used = true;
  app.own_marks = {{{1, 1}, "hit"}, {{2, 1}, "hit"}, {{5, 5}, "miss"}, {{7, 0}, "miss"},
                   {{3, 6}, "miss"}, {{9, 9}, "miss"}, {{0, 8}, "hit"}};
  app.enemy_marks = {{{2, 2}, "sunk"}, {{2, 3}, "sunk"}, {{2, 4}, "sunk"}, {{6, 7}, "hit"}, {{7, 7}, "hit"},
                     {{0, 0}, "miss"}, {{4, 1}, "miss"}, {{8, 2}, "miss"}, {{5, 5}, "miss"}};
  // The clock is set first because the scan and both effects count back from it: the scan began
  // 900 ms earlier, the hit 260 ms and the miss 480 ms earlier.
  now = 30000;
  app.scan_info = std::make_pair(Cell{6, 3}, std::string("schwach"));
  app.scan_started = now - 900;
  app.effects = {Effect{cell_centre(ENEMY_BOARD_ORIGIN, {7, 7}), "hit", now - 260},
                 Effect{cell_centre(OWN_BOARD_ORIGIN, {3, 6}), "miss", now - 480}};
  app.status = "TREFFER — du darfst noch einmal!";
  pointer = cell_centre(ENEMY_BOARD_ORIGIN, {8, 5});
}

// Creates the app with a clock and a pointer read from two locals, then for each screen sets the
// state, draws one frame and writes it out.
int run(const std::filesystem::path& folder) {
  // Always headless: the pictures must not depend on a display.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  // create_directories also succeeds when the folder is already there.
  std::filesystem::create_directories(folder);

  std::uint32_t now = 0;
  Point pointer{-1, -1};
  AppConfig config;
  config.server_url = "ws://127.0.0.1:9/ws";
  config.lan_server_url = "ws://127.0.0.1:9/ws";
  // A settings file that never exists: nothing is read or written.
  config.settings_path = std::filesystem::temp_directory_path() / "wogenzorn-screenshots-none" / "settings.json";
  // Both callbacks capture the locals by reference, so every value the show functions assign is
  // what the next frame reads.
  config.ticks = [&now] { return now; };
  config.pointer = [&pointer] { return pointer; };
  GameApp app(std::move(config));

  app.state = "menu";
  now = 2600;
  // One frame with no events draws the screen at the fixed tick.
  app.run_frame({});
  write_png(app.screen, folder / "menu.png");

  show_placement(app, now, pointer);
  app.run_frame({});
  write_png(app.screen, folder / "placement.png");

  show_battle(app, now, pointer);
  app.run_frame({});
  write_png(app.screen, folder / "battle.png");

  std::cout << "menu.png, placement.png and battle.png written to " << folder.string() << "\n";
  return EXIT_SUCCESS;
}

}  // namespace

// Every exception from run, including a failed write or a broken fleet, ends here as a message on
// standard error.
int main(int argc, char** argv) {
  try {
    return run(argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::path("docs/screenshots"));
  } catch (const std::exception& e) {
    std::cerr << "wogenzorn-screenshots: " << e.what() << "\n";
    return EXIT_FAILURE;
  }
}
