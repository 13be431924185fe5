#pragma once
// A window event as the game sees it. SDL reports the text a key types in a separate event after
// the key press; `collect_window_events` pairs them so that each key press carries its own text.

#include "ui/geometry.h"

#include <SDL.h>

#include <string>
#include <vector>

namespace wz {

struct WindowEvent {
  // `exposed`: the window system may have lost what the window showed (shown, exposed, restored,
  // resized); the next present must send the whole frame.
  enum class Kind { quit, key_down, mouse_down, mouse_up, exposed, other };

  Kind kind = Kind::other;
  SDL_Keycode key = SDLK_UNKNOWN;  // key_down
  std::string text;                // key_down: what the press typed, UTF-8, empty for keys that type nothing
  int button = 0;                  // mouse_down / mouse_up: 1 left, 2 middle, 3 right
  Point position;                  // mouse_down / mouse_up

  static WindowEvent quit() { return {Kind::quit, SDLK_UNKNOWN, {}, 0, {}}; }
  static WindowEvent key_press(SDL_Keycode key, std::string text = {}) {
    return {Kind::key_down, key, std::move(text), 0, {}};
  }
  static WindowEvent mouse_release(int button, Point at) { return {Kind::mouse_up, SDLK_UNKNOWN, {}, button, at}; }
  static WindowEvent mouse_press(int button, Point at) { return {Kind::mouse_down, SDLK_UNKNOWN, {}, button, at}; }
};

// Turns raw SDL events, oldest first, into window events. Text-input events are merged into the key
// press before them; auto-repeated key presses (a held key) are dropped with their text, so a held
// key acts once.
std::vector<WindowEvent> translate_events(const std::vector<SDL_Event>& raw);

// Takes every pending SDL event and translates it.
std::vector<WindowEvent> collect_window_events();

}  // namespace wz
