// Entry point: start the game, run it, and turn every ending into the right exit status.

#include "main/game_app.h"

#include <SDL.h>

#include <cstdlib>
#include <exception>
#include <iostream>

int main() {
  wz::install_interrupt_handler();
  try {
    wz::AppConfig config = wz::config_from_environment();
    wz::GameApp app(std::move(config));
    app.run();
  } catch (const std::exception& failure) {
    SDL_Quit();
    if (wz::interrupt_requested()) return EXIT_SUCCESS;
    std::cerr << "Wogen Zorn konnte nicht gestartet werden: " << failure.what() << std::endl;
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
