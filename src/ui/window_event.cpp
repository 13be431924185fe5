#include "ui/window_event.h"

namespace wz {

std::vector<WindowEvent> translate_events(const std::vector<SDL_Event>& raw) {
  std::vector<WindowEvent> events;
  events.reserve(raw.size());
  // Text belongs to the key press right before it; after a repeated (dropped) press it is dropped too.
  enum class TextOwner { none, last_event, dropped } owner = TextOwner::none;
  for (const SDL_Event& e : raw) {
    switch (e.type) {
      case SDL_QUIT:
        events.push_back(WindowEvent::quit());
        owner = TextOwner::none;
        break;
      case SDL_KEYDOWN:
        if (e.key.repeat != 0) {
          owner = TextOwner::dropped;
        } else {
          events.push_back(WindowEvent::key_press(e.key.keysym.sym));
          owner = TextOwner::last_event;
        }
        break;
      case SDL_TEXTINPUT:
        if (owner == TextOwner::last_event) events.back().text += e.text.text;
        // Text without a key press of its own (an input method's commit) has nobody to act for.
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        WindowEvent w;
        w.kind = e.type == SDL_MOUSEBUTTONUP ? WindowEvent::Kind::mouse_up : WindowEvent::Kind::mouse_down;
        w.button = e.button.button;
        w.position = {e.button.x, e.button.y};
        events.push_back(w);
        owner = TextOwner::none;
        break;
      }
      case SDL_WINDOWEVENT:
        switch (e.window.event) {
          case SDL_WINDOWEVENT_SHOWN:
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_RESTORED:
          case SDL_WINDOWEVENT_MAXIMIZED:
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            events.push_back(WindowEvent{WindowEvent::Kind::exposed, SDLK_UNKNOWN, {}, 0, {}});
            break;
          default:
            break;
        }
        break;
      default:
        // Key releases, motion, wheel, window events: nothing acts on them, but they keep their place.
        if (e.type == SDL_KEYUP || e.type == SDL_MOUSEMOTION || e.type == SDL_MOUSEWHEEL) {
          events.push_back(WindowEvent{});
          owner = TextOwner::none;
        }
        break;
    }
  }
  return events;
}

std::vector<WindowEvent> collect_window_events() {
  std::vector<SDL_Event> raw;
  SDL_Event e;
  while (SDL_PollEvent(&e) != 0) raw.push_back(e);
  return translate_events(raw);
}

}  // namespace wz
