/*
 * Paints one board at a given origin in layers, each covering the one before: coordinate labels,
 * shimmering water tiles, ship hulls when asked for, a yellow outline for the selected cells, and
 * hit or miss marks on top. The interactive flag decides whether the tile under the pointer is
 * highlighted, and sonar_mode picks that highlight's colour. draw_ship_hull works out a ship's
 * orientation and length from its cells alone. draw_placement_preview outlines where the selected
 * ship would go, using the same candidate and test as a click. Every position is built on the CELL
 * pitch from board_geometry.
 */
#include "main/game_app.h"
#include "ui/screens/board_geometry.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace wz {

namespace {

constexpr Color HOVER{29, 104, 124};
constexpr Color HOVER_SONAR{76, 88, 78};
constexpr Color GLINT{19, 73, 96};
constexpr Color MISS_RING{171, 225, 232};
constexpr Color MISS_DOT{104, 173, 188};
constexpr Color HIT_DISC{58, 25, 34};
constexpr Color HULL_SHADOW{4, 20, 31};
constexpr Color HULL_HIGHLIGHT{190, 217, 223};
constexpr Color PORT_HOLE{32, 74, 89};
constexpr Color PORT_HOLE_RING{188, 220, 226};

// Tiles are 40 pixels, leaving a 2-pixel gap to the right and below inside each 42-pixel pitch.
constexpr int TILE = CELL - 2;
constexpr int HULL_THICKNESS = CELL - 20;
constexpr int HULL_RADIUS = 13;  // more than half the thickness: the ends come out as semicircles

// The clamp keeps a dark channel from wrapping: 2 with a shimmer of −3 gives 0, not 255.
std::uint8_t shimmered(std::uint8_t channel, int shimmer) {
  return static_cast<std::uint8_t>(std::clamp(channel + shimmer, 0, 255));
}

// Top-left corner of column x, row y.
Point cell_origin(Point origin, int x, int y) { return {origin.x + CELL * x, origin.y + CELL * y}; }

}  // namespace

void GameApp::draw_board(Point origin, const std::vector<Ship>& ships, const Marks& marks, bool show_ships,
                         bool interactive, const std::optional<std::vector<Cell>>& selected_cells) {
  // A non-interactive board never highlights, because nullopt equals no cell.
  const std::optional<Cell> hovered = interactive ? board_cell(origin, pointer()) : std::nullopt;

  for (int i = 0; i < BOARD_SIZE; ++i) {
    // Column numbers start at 1 and sit 17 pixels above the board; row letters start at A and sit
    // 18 pixels to its left.
    text(std::to_string(i + 1), {origin.x + CELL * i + CELL / 2, origin.y - 17}, 12, MUTED, true, true);
    text(std::string(1, static_cast<char>('A' + i)), {origin.x - 18, origin.y + CELL * i + CELL / 2}, 12, MUTED, true,
         true);
  }

  // Seconds, which drive the shimmer's wave.
  const double t = ticks() / 1000.0;
  for (int y = 0; y < BOARD_SIZE; ++y) {
    for (int x = 0; x < BOARD_SIZE; ++x) {
      const Point p = cell_origin(origin, x, y);
      Color fill;
      if (hovered == Cell{x, y}) {
        fill = sonar_mode ? HOVER_SONAR : HOVER;
      } else {
        // An integer from −3 to 3, truncated toward zero, whose wave drifts across the board over
        // time.
        const int shimmer = static_cast<int>(3 * std::sin(0.8 * t + 0.55 * x + 0.38 * y));
        // A checkerboard: cells with an odd x + y take WATER_A.
        const Color base = (x + y) % 2 == 1 ? WATER_A : WATER_B;
        fill = {shimmered(base.r, shimmer), shimmered(base.g, shimmer), shimmered(base.b, shimmer)};
      }
      canvas().fill_rect({p.x, p.y, TILE, TILE}, fill, 4);
      canvas().line({p.x + 7, p.y + 8}, {p.x + 32, p.y + 8}, GLINT);
    }
  }

  if (show_ships) {
    for (const Ship& ship : ships) draw_ship_hull(origin, ship);
  }

  if (selected_cells) {
    for (const Cell& c : *selected_cells) {
      const Point p = cell_origin(origin, c.x, c.y);
      // The outline is inset 2 pixels and is 36 pixels square, inside the 40-pixel tile.
      canvas().stroke_rect({p.x + 2, p.y + 2, CELL - 6, CELL - 6}, YELLOW, 2, 6);
    }
  }

  // Row by row, so that the layering does not depend on the map's own order.
  for (int y = 0; y < BOARD_SIZE; ++y) {
    for (int x = 0; x < BOARD_SIZE; ++x) {
      const auto it = marks.find(Cell{x, y});
      if (it == marks.end()) continue;
      const Point p = cell_origin(origin, x, y);
      const Point m{p.x + TILE / 2, p.y + TILE / 2};
      // Only "miss", "hit" and "sunk" draw; any other mark value leaves the cell bare.
      if (it->second == "miss") {
        canvas().stroke_circle(m, 7, 2, MISS_RING);
        canvas().fill_circle(m, 2, MISS_DOT);
      } else if (it->second == "hit" || it->second == "sunk") {
        // A sunk cell gets the same cross as a hit, but in yellow.
        const Color accent = it->second == "hit" ? CORAL : YELLOW;
        canvas().fill_circle(m, 15, HIT_DISC);
        canvas().stroke_circle(m, 15, 2, accent);
        canvas().line({m.x - 7, m.y - 7}, {m.x + 7, m.y + 7}, accent, 3);
        canvas().line({m.x + 7, m.y - 7}, {m.x - 7, m.y + 7}, accent, 3);
      }
    }
  }
}

void GameApp::draw_ship_hull(Point origin, const Ship& ship) {
  // An empty ship draws nothing; the minmax_element results below would be end iterators.
  if (ship.empty()) return;
  const auto [min_x, max_x] = std::minmax_element(ship.begin(), ship.end(), [](Cell a, Cell b) { return a.x < b.x; });
  const auto [min_y, max_y] = std::minmax_element(ship.begin(), ship.end(), [](Cell a, Cell b) { return a.y < b.y; });
  // A ship counts as horizontal when all its cells share one row, so a one-cell ship is
  // horizontal.
  const bool horizontal = min_y->y == max_y->y;
  const Point start = cell_origin(origin, min_x->x, min_y->y);
  // For cells in columns 2 to 5 the span is 4, and the hull is 42 × 4 − 12 = 156 pixels long,
  // starting 5 pixels in.
  const int span = horizontal ? max_x->x - min_x->x + 1 : max_y->y - min_y->y + 1;
  // A thickness of 22 at an offset of 9 leaves 9 pixels on either side inside the 40-pixel tile.
  const Rect hull = horizontal ? Rect{start.x + 5, start.y + 9, CELL * span - 12, HULL_THICKNESS}
                               : Rect{start.x + 9, start.y + 5, HULL_THICKNESS, CELL * span - 12};

  // The shadow is drawn first, 2 pixels right and 3 down, so the hull covers all of it except that
  // offset.
  canvas().fill_rect(hull.moved(2, 3), HULL_SHADOW, HULL_RADIUS);
  canvas().fill_rect(hull, SHIP, HULL_RADIUS);
  canvas().stroke_rect(hull, SHIP_EDGE, 2, HULL_RADIUS);
  if (horizontal) {
    canvas().line({hull.x + 15, hull.y + 6}, {hull.x + hull.w - 16, hull.y + 6}, HULL_HIGHLIGHT);
  } else {
    canvas().line({hull.x + 6, hull.y + 15}, {hull.x + 6, hull.y + hull.h - 16}, HULL_HIGHLIGHT);
  }
  // Port holes go on every cell except the first and last in the ship's stored order; a ship of
  // two cells or fewer gets none.
  for (size_t k = 1; k + 1 < ship.size(); ++k) {
    const Point c = cell_centre(origin, ship[k]);
    canvas().fill_circle(c, 4, PORT_HOLE);
    canvas().stroke_circle(c, 4, 1, PORT_HOLE_RING);
  }
}

void GameApp::draw_placement_preview(Point origin) {
  // Once ready is set, or with no ship selected, there is no preview.
  if (ready || !selected_ship) return;
  const std::optional<Cell> hovered = board_cell(origin, pointer());
  if (!hovered) return;
  // No preview when slot_at finds a slot at the hovered cell.
  if (slot_at(*hovered)) return;
  // The same candidate and test as a click on the hovered cell.
  const Ship candidate = ship_cells(*hovered, FLEET[static_cast<size_t>(*selected_ship)], placement_horizontal);
  // The candidate is tested against ships_except for the selected index; coral marks a placement
  // the test rejects.
  const Color color = can_place_ship(candidate, ships_except(*selected_ship)) ? CYAN : CORAL;
  for (const Cell& c : candidate) {
    // Cells off the sea are skipped, so an overhanging candidate shows only its on-board part, in
    // coral.
    if (!on_sea(c)) continue;
    const Point p = cell_origin(origin, c.x, c.y);
    canvas().stroke_rect({p.x + 2, p.y + 2, CELL - 6, CELL - 6}, color, 2, 5);
  }
}

}  // namespace wz
