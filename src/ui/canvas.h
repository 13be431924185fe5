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
  // Starts a frame as copy_from(source) would, but copies only what the drawing since the previous
  // restore_from(source) touched, and that lazily: each such tile when drawing first reaches it
  // (or not at all when that drawing paints it over whole), the rest in finish_restore(). A frame
  // that starts from a still backdrop thus moves a fraction of the window instead of all of it.
  // The pixels equal copy_from's once finish_restore() has run. The source must not change between
  // restores (forget_drawing() when it does); a different source, copy_from or forget_drawing()
  // make the next restore copy everything at once.
  void restore_from(SDL_Surface* source);
  void finish_restore();
  void forget_drawing();
  // Rectangles that together hold every pixel that may differ from the picture as it stood just
  // before the latest restore_from: what was put back plus what was drawn since. The whole canvas
  // after a restore that copied everything. Finishes the restore first.
  std::vector<Rect> changed_rects();
  // Writes whole rows directly; used for exact gradients.
  void fill_row(int y, Color color);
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
    std::vector<std::uint8_t> coverage;
    std::vector<StampRun> runs;  // by row, then by column
    std::size_t bytes = 0;       // what this entry holds on the heap, as counted against the budget
  };
  using StampList = std::list<std::pair<StampKey, Stamp>>;
  // Draws the path that `build` makes (given a translation) either through a cached stamp or
  // straight through Cairo. `bounds` encloses every pixel the shape can touch, relative to
  // `anchor`; the shape must be the same for every integer anchor.
  // `solid`: a part of the shape (in canvas pixels) that it covers whole, or an empty rectangle.
  template <class Build>
  void draw_shape(const StampKey& key, Point anchor, Rect bounds, Color color, Rect solid, Build build);
  void composite_stamp(const Stamp& stamp, Point anchor, Color color);
  // Notes that `key` is drawn without a stamp; true when it was last so drawn within the
  // admission window, which makes it worth a stamp now.
  bool seen_recently(const StampKey& key);
  void evict_stamps_down_to(std::size_t bytes);

  // Called before pixels in [x0, x1) x [y0, y1) (clipped to the canvas) are written: puts back the
  // tiles there that still wait for the backdrop, except those lying wholly in `cover`, which the
  // drawing paints over with solid colour at full coverage.
  void mark_drawn(int x0, int y0, int x1, int y1, Rect cover = {});
  void mark_drawn(Rect r, Rect cover = {}) { mark_drawn(r.x, r.y, r.x + r.w, r.y + r.h, cover); }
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
  std::vector<std::uint8_t> drawn_;     // per tile: written since the latest restore
  std::vector<std::uint8_t> restored_;  // per tile: to be put back by the latest restore
  std::vector<std::uint8_t> pending_;   // per tile: still waiting to be put back
  std::size_t pending_count_ = 0;
  std::vector<std::uint32_t> source_row_;    // per row of the restore source: its first pixel
  std::vector<std::uint8_t> source_plain_;   // per tile: every row of it is its row's first pixel
  bool drawn_unknown_ = true;           // nothing is known: the next restore copies everything
  bool restored_all_ = true;
  const SDL_Surface* restore_source_ = nullptr;
};

// Reads one pixel of a 32-bit surface as a colour (for tests and tools).
Color read_pixel(const SDL_Surface* surface, int x, int y);

}  // namespace wz
