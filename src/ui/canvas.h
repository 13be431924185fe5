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
#include <cstdint>
#include <map>
#include <span>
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
  explicit Canvas(SDL_Surface* surface);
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
  // Writes whole rows directly; used for exact gradients.
  void fill_row(int y, Color color);
  Color pixel(int x, int y) const;

  // Small shapes that recur (tiles, rings, hulls, glints) are rasterised by Cairo once into a
  // coverage stamp and then composited with Cairo's own arithmetic, which gives the same pixels as
  // a fresh Cairo fill at a fraction of the cost. Off only to compare the two roads.
  void set_stamping(bool enabled) { stamping_ = enabled; }
  std::size_t stamp_count() const { return stamps_.size(); }

 private:
  struct StampKey {
    int kind = 0;
    int a = 0;
    int b = 0;
    int c = 0;
    int d = 0;
    auto operator<=>(const StampKey&) const = default;
  };
  // Coverage of a shape relative to its anchor pixel; `left`/`top` may be negative.
  // Each row is kept as runs of nonzero coverage, so that whole pixels are stored as a block and
  // the empty inside of an outline costs nothing.
  struct StampRun {
    int row = 0;
    int begin = 0;
    int end = 0;
    bool whole = false;  // every pixel fully covered
  };
  struct Stamp {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> coverage;
    std::vector<StampRun> runs;  // by row, then by column
  };
  // Draws the path that `build` makes (given a translation) either through a cached stamp or
  // straight through Cairo. `bounds` encloses every pixel the shape can touch, relative to
  // `anchor`; the shape must be the same for every integer anchor.
  template <class Build>
  void draw_shape(const StampKey& key, Point anchor, Rect bounds, Color color, Build build);
  void composite_stamp(const Stamp& stamp, Point anchor, Color color);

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
  std::map<StampKey, Stamp> stamps_;
};

// Reads one pixel of a 32-bit surface as a colour (for tests and tools).
Color read_pixel(const SDL_Surface* surface, int x, int y);

}  // namespace wz
