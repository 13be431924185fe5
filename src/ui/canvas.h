#pragma once
// A cheap, non-owning drawing view over a 32-bit SDL surface (XRGB8888 or ARGB8888), with Cairo
// behind it so that the painters never see Cairo. Everything is anti-aliased and lies over what
// was drawn before.
//
// Geometry: a pixel (i, j) is the unit square [i, i+1) x [j, j+1). Rectangles are pixel-aligned.
// Outlines of a width lie inside their rectangle, rings inside their radius, and a corner radius
// larger than half the shorter side is reduced to that half. Circles are centred on the middle of
// their centre pixel; lines run through the middle of their end pixels and cover both end pixels.

#include "ui/geometry.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <list>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

struct SDL_Surface;
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace wz {

struct PointF {
  double x = 0;
  double y = 0;
};

class Canvas {
 public:
  // What the stamp cache has done since the canvas was made.
  struct StampStats {
    std::uint64_t hits = 0;     // shapes composited from a kept stamp
    std::uint64_t built = 0;    // stamps rasterised
    std::uint64_t evicted = 0;  // stamps dropped for room
    std::uint64_t direct = 0;   // shapes that could take a stamp but went to Cairo: not (yet) worth one
  };

  // The busiest screen, the battle, keeps about a third of a MiB of stamps and the menu 80 KiB;
  // 4 MiB holds several screens' worth at once (so that going back and forth does not rebuild
  // them) and is a small part of the client's memory.
  static constexpr std::size_t DEFAULT_STAMP_BUDGET = std::size_t{4} << 20;

  explicit Canvas(SDL_Surface* surface, std::size_t stamp_budget = DEFAULT_STAMP_BUDGET);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  SDL_Surface* surface() const { return surface_; }
  int width() const { return width_; }
  int height() const { return height_; }

  void fill_rect(Rect rect, Color color, int radius = 0);
  void stroke_rect(Rect rect, Color color, int width, int radius = 0);
  void fill_circle(Point center, int radius, Color color);
  void stroke_circle(Point center, int radius, int width, Color color);
  void line(Point from, Point to, Color color, int width = 1);
  // The same line between points that need not lie on pixel centres (PointF (x, y) is the centre
  // of pixel (x, y) when both are whole numbers); always rasterised afresh, since such end points
  // rarely repeat.
  void subpixel_line(PointF from, PointF to, Color color, double width = 1.0);
  void polyline(std::span<const Point> points, Color color, double width = 1.0);
  void fill_polygon(std::span<const PointF> points, Color color);

  // Blends an 8-bit coverage mask in `color` with its top-left at (x, y), clipped to the surface.
  void blend_mask(int x, int y, const std::uint8_t* coverage, int w, int h, int pitch, Color color);

  // Copies a surface of the same size over the whole canvas.
  void copy_from(SDL_Surface* source);
  // Starts a frame that ends with finish_restore(). Its pixels equal those of copy_from(source)
  // followed by the same drawing, but the frame is built on the previous one: the drawing is
  // recorded first, and only tiles where it differs from the previous frame's (or where the
  // previous frame drew and this one does not) are put back from the source and drawn again.
  // A still screen with a turning radar thus redraws the radar, not the screen. Until
  // finish_restore() the surface still holds the previous picture.
  // The source must not change between restores (forget_drawing() when it does, or when anything
  // but this canvas wrote the pixels); a different source, copy_from or forget_drawing() make the
  // next restore copy everything.
  void restore_from(SDL_Surface* source);
  void finish_restore();
  void forget_drawing();
  // Rectangles that together hold every pixel that may differ from the picture as it stood just
  // before the latest restore_from: what was put back plus what was drawn since. The whole canvas
  // after a restore that copied everything. Finishes the restore first.
  std::vector<Rect> changed_rects();
  // Writes whole rows directly; used for exact gradients.
  void fill_row(int y, Color color);
  // Within a frame (before finish_restore) this is still the previous frame's picture.
  Color pixel(int x, int y) const;

  // Small shapes that recur (tiles, rings, hulls, glints) are rasterised by Cairo once into a
  // coverage stamp and then composited with Cairo's own arithmetic, which gives the same pixels as
  // a fresh Cairo fill at a fraction of the cost. Off only to compare the two roads.
  // A shape earns a stamp only when it comes again soon after its first drawing, so that shapes
  // made once (a sweep line at each new angle, a ring at each growing radius) never take room.
  // The stamps stay within the budget in bytes; the least recently drawn leave first.
  void set_stamping(bool enabled);
  void set_stamp_budget(std::size_t bytes);
  std::size_t stamp_budget() const { return stamp_budget_; }
  std::size_t stamp_count() const { return stamps_.size(); }
  std::size_t stamp_bytes() const { return stamp_bytes_; }
  const StampStats& stamp_stats() const { return stamp_stats_; }

 private:
  struct StampKey {
    int kind = 0;
    int a = 0;
    int b = 0;
    int c = 0;
    int d = 0;
    auto operator<=>(const StampKey&) const = default;
  };
  struct StampKeyHash {
    std::size_t operator()(const StampKey& key) const noexcept;
  };
  // Coverage of a shape relative to its anchor pixel; `left`/`top` may be negative.
  // Each row is kept as runs of nonzero coverage: whole pixels as a bare span, partial ones with
  // their bytes packed one run after the other, so that neither the solid middle of a disc nor the
  // empty inside of a ring costs memory.
  // Twelve bytes, since runs are most of a stamp's size; a stamp's box is far below 65536 pixels
  // on a side.
  struct StampRun {
    std::uint32_t offset = 0;  // of a partial run's first byte in `coverage`
    std::uint16_t row = 0;
    std::uint16_t begin = 0;
    std::uint16_t end = 0;
    bool whole = false;  // every pixel fully covered
  };
  struct Stamp {
    int left = 0;
    int top = 0;
    int width = 0;
    std::vector<std::uint8_t> coverage;
    std::vector<StampRun> runs;  // by row, then by column
    std::size_t bytes = 0;       // what this entry holds on the heap, as counted against the budget
  };
  using StampList = std::list<std::pair<StampKey, Stamp>>;
  // A shape is fully described by its key and anchor (build_shape draws it from them), and is the
  // same for every integer anchor. `bounds` encloses every pixel it can touch, relative to
  // `anchor`; `solid` is a part of it (in canvas pixels) that it covers whole, or an empty
  // rectangle. It is drawn through a cached stamp or straight through Cairo.
  void draw_shape(const StampKey& key, Point anchor, Rect bounds, Color color, Rect solid);
  void composite_stamp(const Stamp& stamp, Point anchor, Color color);
  // Notes that `key` is drawn without a stamp; true when it was last so drawn within the
  // admission window, which makes it worth a stamp now.
  bool seen_recently(const StampKey& key);
  void evict_stamps_down_to(std::size_t bytes);

  // One drawing call, kept between restore_from and finish_restore. Points and coverage live in
  // the frame's arrays, so that a steady frame allocates nothing.
  struct Op {
    enum class Kind : std::uint8_t { shape, subpixel_line, polyline, polygon, mask, row };
    Kind kind = Kind::shape;
    Color color;
    StampKey key;       // shape: what it is
    Point anchor;       // shape: where
    Rect bounds;        // shape: every pixel it may touch, relative to the anchor
    Rect solid;         // shape: what it covers whole with solid paint
    PointF from, to;    // subpixel_line
    double width = 1;   // subpixel_line, polyline
    std::uint32_t first = 0;  // polyline, polygon, mask: where its points or coverage start
    std::uint32_t count = 0;
    Rect area;          // mask: its rectangle (clipped to the canvas); row: the row
    std::uint64_t hash = 0;  // stands for the pixels it writes
  };

  void submit(const Op& op);
  void execute(const Op& op);
  // Calls `piece(area, cover, hash)` for each part of the drawing: `area` holds every pixel that
  // part may write (not yet clipped), `cover` what it paints over whole with solid colour, and
  // `hash` stands for its pixels, so that two parts of equal hash write the same pixels.
  template <class Visit>
  void for_each_piece(const Op& op, Visit piece) const;
  std::uint64_t op_hash(const Op& op) const;
  // The tiles [tx0, tx1] x [ty0, ty1] that `area` reaches; false when it misses the canvas.
  bool tile_span(Rect area, int& tx0, int& ty0, int& tx1, int& ty1) const;
  // Puts back the tiles in `area` that still wait for the source, except those wholly in `cover`.
  void prepare(Rect area, Rect cover);
  // Copies all of `source` but what the recorded shapes paint over whole.
  void copy_around_covers(const SDL_Surface* source);
  void list_big_covers();
  // Whether `area` lies wholly in the solid cover of a drawing still to come.
  bool covered_later(Rect area) const;
  // Runs `span(x0, x1)` for the parts of row y's pixels [x0, x1) that lie in tiles being redrawn.
  template <class Span>
  void clipped_span(int y, int x0, int x1, Span span) const;
  bool tile_is_clipped(int x, int y) const;
  // Finds the tiles to draw again from the drawing that differs from the previous frame's.
  void mark_changes();
  void list_redraw_runs();
  // How many tiles of [tx0, tx1] x [ty0, ty1] are drawn again in this frame.
  std::uint32_t redraw_count(int tx0, int ty0, int tx1, int ty1) const;
  // Cairo cannot be told to skip tiles without changing its coverage, so tiles it must not change
  // are saved before it draws and written back after.
  void save_kept_tiles(Rect area);
  void restore_kept_tiles();
  void build_shape(cairo_t* cr, const StampKey& key, Point anchor, double dx, double dy) const;
  void draw_shape_now(const Op& op);
  bool plain_copy_source(SDL_Surface* source) const;
  void learn_source(const SDL_Surface* source);
  void put_back_tile(int tx, int ty);

  void begin_direct_access() const;
  void end_direct_access() const;
  void set_source(Color color);
  void hairline(std::span<const Point> points, Color color);
  void rounded_rect_path(double x, double y, double w, double h, double radius);

  SDL_Surface* surface_;
  int width_;
  int height_;
  cairo_surface_t* cairo_surface_;
  cairo_t* cr_;
  bool stamping_ = true;
  std::size_t stamp_budget_;
  std::size_t stamp_bytes_ = 0;
  StampList stamp_order_;  // most recently drawn first
  std::unordered_map<StampKey, StampList::iterator, StampKeyHash> stamps_;
  // Counts the drawings that could use a stamp.
  std::uint64_t draw_serial_ = 0;
  // Shapes drawn without a stamp, with the serial of their latest such drawing.
  std::unordered_map<StampKey, std::uint64_t, StampKeyHash> sightings_;
  std::size_t sighting_limit_ = 0;  // size above which stale sightings are swept out
  StampStats stamp_stats_;

  // Drawing is tracked in square tiles: fine enough that a wave line or a small dot does not drag
  // in much untouched backdrop, coarse enough that marking a panel costs a few thousand stores.
  static constexpr int DAMAGE_TILE = 8;
  int tiles_x_ = 0;
  int tiles_y_ = 0;
  // The parts of this frame's drawing and of the previous frame's, in order, and which parts each
  // drawing call made.
  struct Piece {
    std::uint64_t hash = 0;
    Rect area;
  };
  struct Drawn {
    std::uint64_t hash = 0;
    std::uint32_t first = 0;  // in the frame's pieces
    std::uint32_t count = 0;
  };
  std::vector<Piece> pieces_;
  std::vector<Piece> previous_pieces_;
  std::vector<Drawn> drawn_;
  std::vector<Drawn> previous_drawn_;
  std::vector<std::pair<int, int>> redraw_runs_;   // [first, end) columns of redrawn tiles
  std::vector<std::uint32_t> redraw_run_start_;    // per tile row: its first run; then the end
  std::vector<std::uint8_t> redraw_;    // per tile: put back and drawn again in this frame
  std::vector<std::uint8_t> pending_;   // per tile: still waiting to be put back
  std::vector<std::uint8_t> outside_;   // per tile: drawn on outside a frame since its end
  std::size_t pending_count_ = 0;
  std::vector<std::uint32_t> source_row_;    // per row of the restore source: its first pixel
  std::vector<std::uint8_t> source_plain_;   // per tile: every row of it is its row's first pixel
  bool source_learned_ = false;              // the two above describe the restore source
  bool drawn_unknown_ = true;  // nothing is known: the next restore copies everything
  bool recording_ = false;     // between restore_from and finish_restore
  bool restored_all_ = true;   // the latest restore copied everything
  const SDL_Surface* restore_source_ = nullptr;
  // A whole copy of this source waits for the frame's end, where what the drawing paints over is
  // known and need not be copied.
  const SDL_Surface* deferred_copy_ = nullptr;
  std::vector<Op> ops_;
  std::vector<Point> op_points_;
  std::vector<PointF> op_points_f_;
  std::vector<std::uint8_t> op_coverage_;
  // While a recorded drawing is replayed over some of its tiles: the tiles to draw (redraw_),
  // or null when every tile it touches is drawn.
  const std::uint8_t* clip_ = nullptr;
  // While a frame is replayed: the solid cover of the drawing that comes next. A stamp leaves the
  // pixels there alone, since they are painted over at once (a shadow under its panel).
  Rect overdrawn_{};
  // The frame's big solid covers with the index of their drawing, and those of drawings after the
  // one being replayed: what they cover need not be drawn before them.
  std::vector<std::pair<std::size_t, Rect>> big_covers_;
  std::span<const std::pair<std::size_t, Rect>> later_covers_;
  std::vector<Rect> covers_;  // the same, left to right, for copy_around_covers
  std::vector<std::uint32_t> kept_pixels_;
  std::vector<std::pair<int, int>> kept_tiles_;
};

// Reads one pixel of a 32-bit surface as a colour (for tests and tools).
Color read_pixel(const SDL_Surface* surface, int x, int y);

}  // namespace wz
