// Entry point: start the game, run it, and turn every ending into the right exit status.

#include "main/game_app.h"
#include "network/network_client.h"

#include <SDL.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>

int main() {
  wz::install_interrupt_handler();
  try {
    wz::AppConfig config = wz::config_from_environment();
    auto app = std::make_unique<wz::GameApp>(std::move(config));
    if (app->run() == wz::GameApp::RunEnd::interrupted) {
      // An interrupt shuts the display down and goes, without closing the connection first: the
      // client is kept out of the application's teardown, and its worker never keeps the process
      // alive.
      const std::unique_ptr<wz::NetworkClient> left_open = std::move(app->network);
      app.reset();
      SDL_Quit();
      std::_Exit(EXIT_SUCCESS);
    }
  } catch (const std::exception& failure) {
    SDL_Quit();
    if (wz::interrupt_requested()) return EXIT_SUCCESS;
    std::cerr << "Wogen Zorn konnte nicht gestartet werden: " << failure.what() << std::endl;
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
