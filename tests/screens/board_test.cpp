/*
 * Pixel tests of the board painters, reached through AppHarness: hit-testing with board_cell and
 * cell_centre, ship hulls, labels, animated water, hover colours, marks, selection outlines and
 * the placement preview. BoardFixture clears the whole canvas to black, so any non-black pixel
 * afterwards was left by the painter under test. h.now and h.mouse supply the time and pointer
 * position that the painters read. Each cell spans CELL = 42 pixels: a 40-pixel tile followed by a
 * 2-pixel gap to its right and below.
 */
#include "app_support/app_harness.h"
#include "ui/screens/board_geometry.h"

#include <gtest/gtest.h>

#include <string>

namespace wz {
namespace {

using testing::AppHarness;

constexpr Color BLACK{0, 0, 0};
constexpr Color HULL_SHADOW{4, 20, 31};
constexpr Color HIGHLIGHT{190, 217, 223};
constexpr Color PORT_HOLE{32, 74, 89};
constexpr Color GLINT{19, 73, 96};

// A harness whose screen is cleared to black, so that whatever a painter leaves is its own.
struct BoardFixture : ::testing::Test {
  AppHarness h;
  // Covers the whole screen, so leftovers from earlier draws cannot match an expected colour.
  void clear() { h->canvas().fill_rect({0, 0, WIDTH, HEIGHT}, BLACK); }
  Color at(Point p) { return h.pixel(p.x, p.y); }
  // The top-left pixel of a cell's pitch square.
  static Point cell_px(Point origin, int x, int y) { return {origin.x + CELL * x, origin.y + CELL * y}; }
};

TEST(BoardGeometry, BoardCellIsHalfOpenAndGapsBelongLeftAndAbove) {
  struct Case {
    Point pixel;
    std::optional<Cell> cell;
  };
  // With the enemy origin at (650, 202), pixel (796, 432) gives (146 / 42, 230 / 42) = (3, 5).
  // Pixel 691 is the last gap pixel of column 0, and 692 starts column 1.
  const Case cases[] = {
      {{650, 202}, Cell{0, 0}}, {{1069, 621}, Cell{9, 9}}, {{1070, 300}, std::nullopt}, {{649, 300}, std::nullopt},
      {{700, 622}, std::nullopt}, {{690, 202}, Cell{0, 0}}, {{691, 202}, Cell{0, 0}},  {{692, 202}, Cell{1, 0}},
      {{650, 201}, std::nullopt}, {{796, 432}, Cell{3, 5}},
  };
  AppHarness h;
  for (const Case& c : cases) {
    EXPECT_EQ(h->board_cell(ENEMY_BOARD_ORIGIN, c.pixel), c.cell) << c.pixel.x << "," << c.pixel.y;
  }
  // The centre is origin + 42 × cell + 21: 650 + 126 + 21 = 797 and 202 + 210 + 21 = 433.
  EXPECT_EQ(cell_centre(ENEMY_BOARD_ORIGIN, {3, 5}), (Point{797, 433}));
}

TEST_F(BoardFixture, HorizontalFiveCellHull) {
  clear();
  // The hull is inset 5 pixels at each end and 9 on each side: 5 × 42 - 2 - 10 = 198 long and 40 -
  // 18 = 22 thick.
  h->draw_ship_hull(PLACEMENT_BOARD_ORIGIN, ship_cells({0, 0}, 5, true));
  // Hull (355, 209, 198, 22): top and bottom edges, shadow 2 right and 3 down, highlight row 215.
  EXPECT_EQ(at({400, 208}), BLACK);
  EXPECT_EQ(at({400, 209}), SHIP_EDGE);
  EXPECT_EQ(at({400, 210}), SHIP_EDGE);
  EXPECT_EQ(at({400, 225}), SHIP);
  EXPECT_EQ(at({400, 230}), SHIP_EDGE);
  EXPECT_EQ(at({400, 231}), HULL_SHADOW);
  EXPECT_EQ(at({400, 233}), HULL_SHADOW);
  EXPECT_EQ(at({400, 234}), BLACK);
  EXPECT_EQ(at({369, 215}), SHIP);
  // The highlight runs 15 pixels in from each end (355 + 15 to 552 - 15), 6 rows below the top
  // edge.
  EXPECT_EQ(at({370, 215}), HIGHLIGHT);
  EXPECT_EQ(at({537, 215}), HIGHLIGHT);
  EXPECT_EQ(at({538, 215}), SHIP);
  // Port holes on the three inner cells only.
  for (const Point p : {Point{413, 221}, Point{455, 221}, Point{497, 221}}) EXPECT_EQ(at(p), PORT_HOLE);
  EXPECT_EQ(at({371, 221}), SHIP);
  EXPECT_EQ(at({539, 221}), SHIP);
  // The ends are semicircles: the hull's corner pixels stay empty.
  EXPECT_EQ(at({355, 209}), BLACK);
  EXPECT_EQ(at({552, 209}), BLACK);
}

TEST_F(BoardFixture, VerticalThreeCellHull) {
  clear();
  // The same insets apply turned on end: x = 80 + 84 + 9 and y = 202 + 168 + 5, with length 3 × 42
  // - 12 = 114.
  h->draw_ship_hull(OWN_BOARD_ORIGIN, ship_cells({2, 4}, 3, false));
  // Hull (173, 375, 22, 114).
  EXPECT_EQ(at({172, 420}), BLACK);
  EXPECT_EQ(at({173, 420}), SHIP_EDGE);
  EXPECT_EQ(at({194, 420}), SHIP_EDGE);
  EXPECT_EQ(at({195, 420}), HULL_SHADOW);
  EXPECT_EQ(at({196, 420}), HULL_SHADOW);
  EXPECT_EQ(at({197, 420}), BLACK);
  EXPECT_EQ(at({179, 389}), SHIP);
  EXPECT_EQ(at({179, 390}), HIGHLIGHT);
  EXPECT_EQ(at({179, 473}), HIGHLIGHT);
  EXPECT_EQ(at({179, 474}), SHIP);
  EXPECT_EQ(at({185, 433}), PORT_HOLE);
  EXPECT_EQ(at({185, 391}), SHIP);
  EXPECT_EQ(at({185, 475}), SHIP);
}

TEST_F(BoardFixture, TwoCellHullHasNoPortHoles) {
  clear();
  h->draw_ship_hull(OWN_BOARD_ORIGIN, ship_cells({0, 0}, 2, true));
  // With no inner cells, the cell centres show plain hull colour.
  EXPECT_EQ(at(cell_centre(OWN_BOARD_ORIGIN, {0, 0})), SHIP);
  EXPECT_EQ(at(cell_centre(OWN_BOARD_ORIGIN, {1, 0})), SHIP);
}

// The ink of the labels around `center` lies centred there (±1 for odd ink sizes).
TEST_F(BoardFixture, LabelsAreCentredOverColumnsAndBesideRows) {
  clear();
  h->draw_board(PLACEMENT_BOARD_ORIGIN, {}, {}, false);
  struct Case {
    const char* label;
    Point center;
  };
  for (const Case& c : {Case{"1", {371, 183}}, Case{"10", {749, 183}}, Case{"A", {332, 221}}, Case{"J", {332, 599}}}) {
    SCOPED_TRACE(c.label);
    int left = WIDTH, right = -1, top = HEIGHT, bottom = -1;
    for (int y = c.center.y - 12; y <= c.center.y + 12; ++y) {
      for (int x = c.center.x - 15; x <= c.center.x + 15; ++x) {
        if (at({x, y}) == BLACK) continue;
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
    const InkBox box = h->font(12, true).measure(c.label);
    // Integer halving puts the extra pixel of an odd ink width on the right or bottom.
    EXPECT_EQ(left, c.center.x - box.width / 2);
    EXPECT_EQ(top, c.center.y - box.height / 2);
    EXPECT_NEAR((left + right) / 2.0, c.center.x, 1.0);
    EXPECT_NEAR((top + bottom) / 2.0, c.center.y, 1.0);
  }
}

TEST_F(BoardFixture, WaterShimmerIsTruncatedTowardZeroAndGlintsCrossEveryTile) {
  const Point o = PLACEMENT_BOARD_ORIGIN;
  // h.now is read as milliseconds, as the 4.582 in the shimmer figure below shows.
  h.now = 0;
  h->draw_board(o, {}, {}, false);
  EXPECT_EQ(at({o.x + 20, o.y + 30}), WATER_B) << "cell (0, 0) is even, shimmer 0";
  EXPECT_EQ(at({o.x + 42 + 20, o.y + 30}), (Color{13, 49, 77})) << "cell (1, 0): 3 sin 0.55 = 1.57 gives +1";
  // 3 sin(0.8 × 4.582) = -1.50: truncation gives -1 where flooring would give -2.
  h.now = 4582;
  h->draw_board(o, {}, {}, false);
  EXPECT_EQ(at({o.x + 20, o.y + 30}), (Color{13, 53, 83}));
  // Glint from 7 px after the tile's left edge to 8 px before its right edge, 8 px below its top.
  const Point tile = cell_px(o, 4, 6);
  EXPECT_EQ(at({tile.x + 7, tile.y + 8}), GLINT);
  EXPECT_EQ(at({tile.x + 32, tile.y + 8}), GLINT);
  EXPECT_NE(at({tile.x + 6, tile.y + 8}), GLINT);
  EXPECT_NE(at({tile.x + 33, tile.y + 8}), GLINT);
  // The 2-pixel gap right of and below a tile shows what lay there before.
  clear();
  h->draw_board(o, {}, {}, false);
  EXPECT_EQ(at({tile.x + 40, tile.y + 20}), BLACK);
  EXPECT_EQ(at({tile.x + 20, tile.y + 41}), BLACK);
}

TEST_F(BoardFixture, HoveredCellColourFollowsTheHydrophone) {
  const Point o = ENEMY_BOARD_ORIGIN;
  const Point tile = cell_px(o, 3, 5);
  const Marks marks = {{{3, 5}, "miss"}};
  h.mouse = {tile.x + 10, tile.y + 10};
  struct Case {
    bool interactive;
    bool sonar;
    Color expected;
  };
  // The hover tint differs with sonar_mode, while the miss mark drawn afterwards keeps its own
  // colour.
  for (const Case& c : {Case{true, false, {29, 104, 124}}, Case{true, true, {76, 88, 78}}}) {
    h->sonar_mode = c.sonar;
    h->draw_board(o, {}, marks, false, c.interactive);
    EXPECT_EQ(at({tile.x + 4, tile.y + 30}), c.expected) << "sonar " << c.sonar;
    EXPECT_EQ(at({tile.x + 20, tile.y + 20}), (Color{104, 173, 188})) << "the mark lies over the hover colour";
  }
  h->sonar_mode = false;
  h->draw_board(o, {}, marks, false, false);
  EXPECT_NE(at({tile.x + 4, tile.y + 30}), (Color{29, 104, 124})) << "a board that is not interactive has no hover";
  // tile + 41 is the last gap pixel, which board_cell assigns to this cell, as in the geometry
  // test.
  h.mouse = {tile.x + 41, tile.y + 41};  // the gap belongs to the cell left of and above it
  h->draw_board(o, {}, marks, false, true);
  EXPECT_EQ(at({tile.x + 4, tile.y + 30}), (Color{29, 104, 124}));
}

TEST_F(BoardFixture, MarksLieOverHullsAndSelection) {
  const Point o = ENEMY_BOARD_ORIGIN;
  const Ship ship = ship_cells({1, 2}, 4, true);
  const Marks marks = {{{1, 2}, "hit"}, {{2, 2}, "sunk"}, {{3, 2}, "miss"}, {{4, 2}, "splash"}};
  // Every hull cell carries a mark and is also selected, so each test pixel shows which layer ends
  // up on top.
  h->draw_board(o, {ship}, marks, true, false, std::vector<Cell>{{1, 2}, {2, 2}, {3, 2}, {4, 2}});
  const auto mark_centre = [&](int x) { return Point{o.x + CELL * x + 20, o.y + CELL * 2 + 20}; };
  struct Case {
    int x;
    Color centre;
    Point probe_offset;
    Color probe;
  };
  const Case cases[] = {
      {1, CORAL, {7, 0}, {58, 25, 34}},       // disc between the cross and the ring
      {2, YELLOW, {7, 0}, {58, 25, 34}},
      {1, CORAL, {14, 0}, CORAL},             // ring of radius 15, width 2
      {2, YELLOW, {14, 0}, YELLOW},
      {3, {104, 173, 188}, {6, 0}, {171, 225, 232}},  // miss: dot, ring of radius 7
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    const Point m = mark_centre(c.x);
    EXPECT_EQ(at(m), c.centre);
    EXPECT_EQ(at({m.x + c.probe_offset.x, m.y + c.probe_offset.y}), c.probe);
  }
  // An unknown mark draws nothing: the hull body shows; the selection outline lies over the hull.
  EXPECT_EQ(at({mark_centre(4).x - 6, mark_centre(4).y + 6}), SHIP);
  const Point last = cell_px(o, 4, 2);
  // The outline covers the pixels 2 and 3 in from the tile's left edge.
  EXPECT_EQ(at({last.x + 2, last.y + 20}), YELLOW);
  EXPECT_EQ(at({last.x + 3, last.y + 20}), YELLOW);
}

TEST_F(BoardFixture, EmptySelectionDrawsLikeNone) {
  const Point o = OWN_BOARD_ORIGIN;
  const Point tile = cell_px(o, 0, 0);
  h->draw_board(o, {}, {}, false, false, std::vector<Cell>{});
  // An empty selection and std::nullopt must leave the same pixel.
  const Color with_empty = at({tile.x + 2, tile.y + 20});
  EXPECT_NE(with_empty, YELLOW);
  h->draw_board(o, {}, {}, false, false, std::nullopt);
  EXPECT_EQ(at({tile.x + 2, tile.y + 20}), with_empty);
}

TEST_F(BoardFixture, PlacementPreview) {
  const Point o = PLACEMENT_BOARD_ORIGIN;
  const Ship carrier = ship_cells({0, 0}, 5, true);
  struct Case {
    const char* what;
    std::optional<int> selected;
    bool ready;
    bool horizontal;
    Cell hovered;
    std::vector<Cell> outlined;  // empty: nothing drawn at all
    Color color;
  };
  // The preview starts at the hovered cell and runs for the selected ship's FLEET length: 3 for
  // index 2 and 5 for the carrier. It is CYAN where can_place_ship would accept it and CORAL
  // otherwise, and it draws nothing when the hovered cell lies on a placed ship, including the
  // selected one.
  const Case cases[] = {
      {"fits on the free sea", 2, false, true, {2, 4}, {{2, 4}, {3, 4}, {4, 4}}, CYAN},
      {"vertical", 2, false, false, {2, 4}, {{2, 4}, {2, 5}, {2, 6}}, CYAN},
      {"runs off the board: cells beyond are skipped", 2, false, true, {8, 4}, {{8, 4}, {9, 4}}, CORAL},
      {"touches the carrier at a corner", 2, false, true, {5, 1}, {{5, 1}, {6, 1}, {7, 1}}, CORAL},
      {"the selected ship's own cells are no obstacle", 0, false, true, {5, 0}, {{5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}},
       CYAN},
      {"over a placed ship", 2, false, true, {3, 0}, {}, CYAN},
      {"over the selected ship itself", 0, false, true, {1, 0}, {}, CYAN},
      {"once the fleet is confirmed", 2, true, true, {2, 4}, {}, CYAN},
      {"no ship selected", std::nullopt, false, true, {2, 4}, {}, CYAN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the carrier is placed, at row 0, x 0..4.
    h->placement_ships = {carrier, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    h->selected_ship = c.selected;
    h->ready = c.ready;
    h->placement_horizontal = c.horizontal;
    const Point hovered = cell_px(o, c.hovered.x, c.hovered.y);
    h.mouse = {hovered.x + 20, hovered.y + 20};
    clear();
    h->draw_placement_preview(o);
    int drawn = 0;
    for (int y = 0; y < HEIGHT; ++y) {
      for (int x = 0; x < WIDTH; ++x) {
        if (at({x, y}) == BLACK) continue;
        ++drawn;
        // Every painted pixel maps to a board cell, so cells past the edge are skipped rather than
        // drawn off the board.
        ASSERT_TRUE(h->board_cell(o, {x, y}).has_value()) << "the preview never leaves the board: " << x << "," << y;
      }
    }
    EXPECT_EQ(drawn > 0, !c.outlined.empty());
    for (const Cell& cell : c.outlined) {
      const Point p = cell_px(o, cell.x, cell.y);
      // Probes 2 pixels in from one edge and 3 from another, on an outline that leaves the tile
      // centre unpainted.
      EXPECT_EQ(at({p.x + 2, p.y + 20}), c.color) << cell.x << "," << cell.y;
      EXPECT_EQ(at({p.x + 20, p.y + 3}), c.color);
      EXPECT_EQ(at({p.x + 20, p.y + 20}), BLACK) << "an outline, not a fill";
    }
  }
}

TEST_F(BoardFixture, NoPreviewOffTheBoard) {
  h->placement_ships = {};
  h->selected_ship = 1;
  // One pixel left of the board, board_cell yields no cell. The scanned region 300..800 × 150..650
  // covers the whole board (350..769, 200..619), and all of it must stay black.
  h.mouse = {PLACEMENT_BOARD_ORIGIN.x - 1, PLACEMENT_BOARD_ORIGIN.y + 5};
  clear();
  h->draw_placement_preview(PLACEMENT_BOARD_ORIGIN);
  for (int y = 150; y < 650; ++y) {
    for (int x = 300; x < 800; ++x) ASSERT_EQ(at({x, y}), BLACK);
  }
}

}  // namespace
}  // namespace wz
