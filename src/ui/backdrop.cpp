/*
 * Draws the static background once into its own surface, and the moving waves and motes over the
 * screen each frame. make_background fills a vertical gradient row by row, then scatters dots
 * drawn from a fixed seed, so the picture is identical on every run. draw_ambient derives every
 * position from the tick count alone and keeps no state between frames.
 */
#include "main/game_app.h"

#include <SDL.h>

#include <array>
#include <cmath>
#include <random>
#include <stdexcept>

namespace wz {

namespace {

constexpr unsigned BACKDROP_SEED = 269;
constexpr int BACKDROP_DOTS = 70;
constexpr Color DOT_COLOR{18, 64, 88};
constexpr Color WAVE_COLOR{11, 55, 68};
constexpr Color MOTE_COLOR{28, 102, 113};
constexpr int WAVE_LANES = 6;
constexpr int MOTES = 18;

// Uniform integers from a fixed-seed Mersenne Twister, reduced by rejection so that the dot field
// depends on nothing but the seed (the standard distributions differ between library versions).
class SeededDraws {
 public:
  explicit SeededDraws(unsigned seed) : engine_(seed) {}
  int below(int bound) {
    // The largest multiple of bound that fits below 2^32, truncated to 32 bits; draws at or above
    // it are repeated, so each remainder is equally likely. For bound 3 it is 2^32 - 1. When bound
    // divides 2^32 it wraps to 0, and every draw is accepted.
    const auto limit = static_cast<std::uint32_t>(0x100000000ull - 0x100000000ull % static_cast<std::uint64_t>(bound));
    for (;;) {
      const auto value = static_cast<std::uint32_t>(engine_());
      if (limit == 0 || value < limit) return static_cast<int>(value % static_cast<std::uint32_t>(bound));
    }
  }

 private:
  std::mt19937 engine_;
};

}  // namespace

SurfacePtr GameApp::make_background() {
  SurfacePtr surface(SDL_CreateRGBSurfaceWithFormat(0, WIDTH, HEIGHT, 32, screen->format->format));
  if (!surface) throw std::runtime_error(std::string("Hintergrund konnte nicht angelegt werden: ") + SDL_GetError());
  // Copied over the whole screen each frame: no blending, whatever the pixel format.
  SDL_SetSurfaceBlendMode(surface.get(), SDL_BLENDMODE_NONE);
  Canvas canvas(surface.get());
  for (int y = 0; y < HEIGHT; ++y) {
    // b runs from 0 at the top row toward 1 at the bottom; each channel moves linearly from NAVY
    // to NAVY_2 and is truncated.
    const double b = static_cast<double>(y) / HEIGHT;
    const auto channel = [b](std::uint8_t top, std::uint8_t bottom) {
      return static_cast<std::uint8_t>(top * (1 - b) + bottom * b);
    };
    canvas.fill_row(y, {channel(NAVY.r, NAVY_2.r), channel(NAVY.g, NAVY_2.g), channel(NAVY.b, NAVY_2.b)});
  }
  SeededDraws draws(BACKDROP_SEED);
  // An index drawn uniformly from three makes radius 1 twice as likely as radius 2.
  static constexpr std::array<int, 3> RADII = {1, 1, 2};
  for (int i = 0; i < BACKDROP_DOTS; ++i) {
    // Each dot draws x, then y, then its radius; reordering these draws changes the whole field.
    const int x = draws.below(WIDTH);
    const int y = draws.below(HEIGHT);
    const int radius = RADII[static_cast<size_t>(draws.below(3))];
    canvas.fill_circle({x, y}, radius, DOT_COLOR);
  }
  return surface;
}

void GameApp::draw_ambient() {
  const double t = ticks() / 1000.0;
  std::array<Point, 42> wave;
  for (int lane = 0; lane < WAVE_LANES; ++lane) {
    // Lanes lie 116 pixels apart from y = 105. Their 42 points span x = -30 to 1200 and swing 7
    // pixels on a sine, and later lanes move slightly faster.
    const int base = 105 + 116 * lane;
    const double speed = 0.35 + 0.025 * lane;
    for (int k = 0; k < static_cast<int>(wave.size()); ++k) {
      const int x = -30 + 30 * k;
      wave[static_cast<size_t>(k)] = {x, static_cast<int>(base + 7 * std::sin(x / 105.0 + t * speed))};
    }
    canvas().polyline(wave, WAVE_COLOR);
  }
  for (int i = 0; i < MOTES; ++i) {
    // Each mote drifts right at 7 to 10 pixels a second, wrapping over x from -30 to 1209. It
    // drifts down at 3 to 5 pixels a second modulo 760, and its radius alternates between 1 and 2.
    const int x = (193 * i + static_cast<int>(t * (7 + i % 4))) % 1240 - 30;
    const int y = (97 * i + static_cast<int>(t * (3 + i % 3))) % 760;
    canvas().fill_circle({x, y}, 1 + i % 2, MOTE_COLOR);
  }
}

}  // namespace wz
