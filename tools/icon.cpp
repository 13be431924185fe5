// wogenzorn-icon: draws the application icon in the game's own colours, as SVG or as a square PNG.
//
//   wogenzorn-icon FILE.svg
//   wogenzorn-icon FILE.png SIZE
//
// One drawing serves both, on a 256-unit square, so the scalable icon and the bitmaps agree.

#include "ui/palette.h"

#include <cairo-svg.h>
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <string_view>

namespace {

constexpr double UNITS = 256;

void set_color(cairo_t* cr, wz::Color c, double alpha = 1) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

void rounded_square(cairo_t* cr, double x, double y, double side, double radius) {
  const double pi = std::numbers::pi;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + side - radius, y + radius, radius, -pi / 2, 0);
  cairo_arc(cr, x + side - radius, y + side - radius, radius, 0, pi / 2);
  cairo_arc(cr, x + radius, y + side - radius, radius, pi / 2, pi);
  cairo_arc(cr, x + radius, y + radius, radius, pi, 3 * pi / 2);
  cairo_close_path(cr);
}

// A wave line across the tile: a row of arcs, thick enough to stay visible at 48 px.
void wave(cairo_t* cr, double y, double amplitude, double phase) {
  cairo_move_to(cr, 0, y + amplitude * std::sin(phase));
  for (double x = 4; x <= UNITS; x += 4) cairo_line_to(cr, x, y + amplitude * std::sin(x / 22 + phase));
}

void draw_icon(cairo_t* cr) {
  const double pi = std::numbers::pi;
  const double cx = 128, cy = 118;

  // The tile: the backdrop's navy gradient, framed like the game's panels.
  rounded_square(cr, 12, 12, 232, 52);
  cairo_pattern_t* sky = cairo_pattern_create_linear(0, 12, 0, 244);
  cairo_pattern_add_color_stop_rgb(sky, 0, wz::NAVY.r / 255.0, wz::NAVY.g / 255.0, wz::NAVY.b / 255.0);
  cairo_pattern_add_color_stop_rgb(sky, 1, wz::PANEL.r / 255.0, wz::PANEL.g / 255.0, wz::PANEL.b / 255.0);
  cairo_set_source(cr, sky);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(sky);
  set_color(cr, wz::CYAN_DARK);
  cairo_set_line_width(cr, 6);
  cairo_stroke_preserve(cr);
  cairo_clip(cr);

  // The radar of the main menu: rings, the sweep's fading wedge, the sweep line and the hub.
  set_color(cr, wz::PANEL_LIGHT);
  cairo_set_line_width(cr, 6);
  for (double r : {34.0, 64.0, 94.0}) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, r, 0, 2 * pi);
  }
  cairo_stroke(cr);
  const double sweep = -pi / 4;
  cairo_move_to(cr, cx, cy);
  cairo_arc(cr, cx, cy, 94, sweep - pi / 3, sweep);
  cairo_close_path(cr);
  set_color(cr, wz::CYAN, 0.22);
  cairo_fill(cr);
  set_color(cr, wz::CYAN);
  cairo_set_line_width(cr, 8);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, cx, cy);
  cairo_line_to(cr, cx + 94 * std::cos(sweep), cy + 94 * std::sin(sweep));
  cairo_stroke(cr);
  cairo_arc(cr, cx, cy, 9, 0, 2 * pi);
  cairo_fill(cr);
  // A hit on the far ring.
  set_color(cr, wz::CORAL);
  cairo_arc(cr, cx - 58, cy - 44, 11, 0, 2 * pi);
  cairo_fill(cr);

  // The sea.
  wave(cr, 188, 6, 0.6);
  cairo_line_to(cr, UNITS, UNITS);
  cairo_line_to(cr, 0, UNITS);
  cairo_close_path(cr);
  set_color(cr, wz::WATER_B);
  cairo_fill(cr);

  // A ship's hull in the board's colours, bow to the right, riding the first wave.
  cairo_move_to(cr, 40, 166);
  cairo_line_to(cr, 222, 166);
  cairo_line_to(cr, 196, 196);
  cairo_line_to(cr, 58, 196);
  cairo_close_path(cr);
  cairo_rectangle(cr, 84, 144, 72, 22);
  cairo_rectangle(cr, 108, 126, 28, 18);
  set_color(cr, wz::SHIP);
  cairo_fill_preserve(cr);
  set_color(cr, wz::SHIP_EDGE);
  cairo_set_line_width(cr, 5);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);

  set_color(cr, wz::CYAN);
  cairo_set_line_width(cr, 8);
  wave(cr, 204, 6, 0.2);
  cairo_stroke(cr);
  set_color(cr, wz::CYAN_DARK);
  cairo_set_line_width(cr, 6);
  wave(cr, 226, 5, 1.9);
  cairo_stroke(cr);
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "wogenzorn-icon: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string file = argc > 1 ? argv[1] : "";
  if (argc == 2 && ends_with(file, ".svg")) {
    cairo_surface_t* surface = cairo_svg_surface_create(file.c_str(), UNITS, UNITS);
    cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_PX);
    cairo_t* cr = cairo_create(surface);
    draw_icon(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    const cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    return status == CAIRO_STATUS_SUCCESS ? 0 : fail(file + ": " + cairo_status_to_string(status));
  }
  if (argc == 3 && ends_with(file, ".png")) {
    const int size = std::atoi(argv[2]);
    if (size < 16 || size > 1024) return fail("SIZE must lie between 16 and 1024");
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, size / UNITS, size / UNITS);
    draw_icon(cr);
    cairo_destroy(cr);
    const cairo_status_t status = cairo_surface_write_to_png(surface, file.c_str());
    cairo_surface_destroy(surface);
    return status == CAIRO_STATUS_SUCCESS ? 0 : fail(file + ": " + cairo_status_to_string(status));
  }
  std::fprintf(stderr, "Usage: wogenzorn-icon FILE.svg\n       wogenzorn-icon FILE.png SIZE\n");
  return 2;
}
