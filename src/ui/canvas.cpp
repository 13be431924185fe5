#include "ui/canvas.h"

#include <SDL.h>
#include <cairo.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace wz {

namespace {

constexpr double PI = 3.14159265358979323846;

std::uint32_t* row_pointer(const SDL_Surface* surface, int y) {
  return reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(surface->pixels) +
                                          static_cast<std::ptrdiff_t>(y) * surface->pitch);
}

std::uint32_t pack(Color c) {
  return 0xFF000000u | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | std::uint32_t{c.b};
}

}  // namespace

Canvas::Canvas(SDL_Surface* surface, std::size_t stamp_budget)
    : surface_(surface), width_(0), height_(0), cairo_surface_(nullptr), cr_(nullptr), stamp_budget_(stamp_budget) {
  if (surface == nullptr) throw std::invalid_argument("Canvas needs a surface; got a null pointer");
  const Uint32 format = surface->format->format;
  if (format != SDL_PIXELFORMAT_RGB888 && format != SDL_PIXELFORMAT_ARGB8888) {
    throw std::invalid_argument(std::string("Canvas draws on 32-bit XRGB8888/ARGB8888 surfaces; convert the ") +
                                SDL_GetPixelFormatName(format) + " surface first");
  }
  width_ = surface->w;
  height_ = surface->h;
  tiles_x_ = (width_ + DAMAGE_TILE - 1) / DAMAGE_TILE;
  tiles_y_ = (height_ + DAMAGE_TILE - 1) / DAMAGE_TILE;
  const auto tiles = static_cast<size_t>(tiles_x_) * static_cast<size_t>(tiles_y_);
  redraw_run_start_.assign(static_cast<size_t>(tiles_y_) + 1, 0);
  redraw_.assign(tiles, 0);
  pending_.assign(tiles, 0);
  outside_.assign(tiles, 0);
  // The SDL surface keeps ownership of the pixels; Cairo draws straight into them.
  cairo_surface_ = cairo_image_surface_create_for_data(static_cast<unsigned char*>(surface->pixels),
                                                       CAIRO_FORMAT_RGB24, width_, height_, surface->pitch);
  cr_ = cairo_create(cairo_surface_);
  if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cr_);
    cairo_surface_destroy(cairo_surface_);
    throw std::runtime_error("Cairo could not draw on the surface");
  }
}

Canvas::~Canvas() {
  cairo_destroy(cr_);
  cairo_surface_destroy(cairo_surface_);
}

void Canvas::begin_direct_access() const { cairo_surface_flush(cairo_surface_); }
void Canvas::end_direct_access() const { cairo_surface_mark_dirty(cairo_surface_); }

void Canvas::set_source(Color c) { cairo_set_source_rgb(cr_, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

namespace {

void rounded_rect_path(cairo_t* cr, double x, double y, double w, double h, double radius) {
  cairo_new_path(cr);
  radius = std::clamp(radius, 0.0, std::min(w, h) / 2.0);
  if (radius <= 0.0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, PI / 2, PI);
  cairo_arc(cr, x + radius, y + radius, radius, PI, 3 * PI / 2);
  cairo_close_path(cr);
}

enum StampKind { FILL_RECT = 1, STROKE_RECT, FILL_CIRCLE, STROKE_CIRCLE, LINE };

// Cairo rasterises a stamp into a mask of its whole box first: panels are welcome, anything near the
// window's size goes straight to Cairo.
constexpr int MAX_STAMP_PIXELS = 1000 * 600;
// Runs keep their rows and columns in 16 bits.
constexpr int MAX_STAMP_SIDE = 65535;

// One stamp may take at most this share of the budget, so that no single shape flushes the rest.
constexpr std::size_t MAX_STAMP_SHARE = 4;

// A shape is stamped when it comes again within this many stampable drawings. A frame of the
// busiest screen makes a few hundred, so every shape that recurs frame after frame gets its stamp
// on the second frame; the radar's sweep line returns to an angle only after a full turn, dozens
// of frames later even at a crawling frame rate, so it never does. Counting drawings rather than
// frames or time keeps the rule inside the canvas and independent of the frame rate.
constexpr std::uint64_t ADMISSION_WINDOW = 2048;
constexpr std::size_t MIN_SIGHTING_LIMIT = 256;

// A pixel's three channels spread into 16-bit fields of one word, so that one multiply blends all
// three: no product of a channel and a coverage, plus rounding, reaches the next field.
constexpr std::uint64_t FIELD_ONES = 0x0000'0001'0001'0001;
constexpr std::uint64_t FIELD_BYTES = 0x0000'00FF'00FF'00FF;

inline std::uint64_t spread(std::uint32_t pixel) {
  return (std::uint64_t{pixel & 0xFF0000u} << 16) | (std::uint64_t{pixel & 0xFF00u} << 8) | (pixel & 0xFFu);
}

inline std::uint64_t spread(Color c) {
  return (std::uint64_t{c.r} << 32) | (std::uint64_t{c.g} << 16) | std::uint64_t{c.b};
}

inline std::uint32_t gather(std::uint64_t fields) {
  return 0xFF000000u | static_cast<std::uint32_t>(((fields >> 16) & 0xFF0000u) | ((fields >> 8) & 0xFF00u) |
                                                  (fields & 0xFFu));
}

// Each field of t (at most 255 * 255 + 255) divided by 255, rounded down.
inline std::uint64_t div_255_fields(std::uint64_t t) {
  return ((t + FIELD_ONES + ((t >> 8) & FIELD_BYTES)) >> 8) & FIELD_BYTES;
}

// Every channel x * a / 255, rounded the way Cairo's span fill rounds it.
inline std::uint64_t mul_div_255_fields(std::uint64_t x, std::uint32_t a) {
  const std::uint64_t t = x * a + 0x7f * FIELD_ONES;
  return ((((t >> 8) & FIELD_BYTES) + t) >> 8) & FIELD_BYTES;
}

// Cairo's in-place blend of an opaque colour at partial coverage: each channel is the sum of the
// two rounded products, saturated. The colour comes spread and already multiplied.
inline std::uint32_t lerp_pixel(std::uint64_t source_times_a, std::uint32_t a, std::uint32_t under) {
  std::uint64_t sum = source_times_a + mul_div_255_fields(spread(under), 255 - a);
  const std::uint64_t over = (sum >> 8) & FIELD_ONES;
  sum = (sum | (over * 0xFF)) & FIELD_BYTES;
  return gather(sum);
}

// The colour over the pixel at coverage a, each channel rounded to nearest: the blend of the
// hand-drawn lines and of text.
inline std::uint32_t mix_pixel(std::uint64_t over, std::uint32_t a, std::uint32_t under) {
  return gather(div_255_fields(spread(under) * (255 - a) + over * a + 127 * FIELD_ONES));
}

}  // namespace

void Canvas::rounded_rect_path(double x, double y, double w, double h, double radius) {
  wz::rounded_rect_path(cr_, x, y, w, h, radius);
}

std::size_t Canvas::StampKeyHash::operator()(const StampKey& key) const noexcept {
  std::uint64_t h = 0x9E3779B97F4A7C15ull;
  for (int part : {key.kind, key.a, key.b, key.c, key.d}) {
    h ^= static_cast<std::uint32_t>(part);
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  return static_cast<std::size_t>(h);
}

bool Canvas::seen_recently(const StampKey& key) {
  const std::uint64_t serial = draw_serial_;
  const auto [it, fresh] = sightings_.try_emplace(key, serial);
  if (!fresh) {
    if (serial - it->second <= ADMISSION_WINDOW) {
      sightings_.erase(it);
      return true;
    }
    it->second = serial;
  }
  // Stale sightings go whenever the set has doubled since the last clean-up, which keeps it within
  // twice what the window holds at a constant cost per drawing.
  if (sightings_.size() > sighting_limit_) {
    std::erase_if(sightings_, [&](const auto& entry) { return serial - entry.second > ADMISSION_WINDOW; });
    sighting_limit_ = std::max(MIN_SIGHTING_LIMIT, 2 * sightings_.size());
  }
  return false;
}

void Canvas::evict_stamps_down_to(std::size_t bytes) {
  while (stamp_bytes_ > bytes && !stamp_order_.empty()) {
    const auto& [key, stamp] = stamp_order_.back();
    stamp_bytes_ -= stamp.bytes;
    stamps_.erase(key);
    stamp_order_.pop_back();
    ++stamp_stats_.evicted;
  }
}

void Canvas::set_stamping(bool enabled) {
  // Drawings on Cairo's road do not advance the admission window, so sightings from before a spell
  // without stamps would look recent after it.
  if (enabled != stamping_) sightings_.clear();
  stamping_ = enabled;
}

void Canvas::set_stamp_budget(std::size_t bytes) {
  stamp_budget_ = bytes;
  evict_stamps_down_to(bytes);
}

namespace {

// Folds values into 64 bits; strong enough that two different drawings on a tile never pass for
// the same one in practice (a wrong match would leave a stale tile on the screen until it is next
// drawn).
struct Hasher {
  std::uint64_t h = 0x243F6A8885A308D3ull;
  void add(std::uint64_t v) {
    h = (h ^ v) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  void add_int(int v) { add(static_cast<std::uint32_t>(v)); }
  void add_point(Point p) { add((std::uint64_t{static_cast<std::uint32_t>(p.x)} << 32) | static_cast<std::uint32_t>(p.y)); }
  void add_double(double d) { add(std::bit_cast<std::uint64_t>(d)); }
  void add_color(Color c) { add((std::uint64_t{c.r} << 16) | (std::uint64_t{c.g} << 8) | c.b); }
  void add_bytes(const std::uint8_t* data, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t v;
      std::memcpy(&v, data + i, 8);
      add(v);
    }
    std::uint64_t tail = n;
    for (; i < n; ++i) tail = (tail << 8) | data[i];
    add(tail);
  }
};


}  // namespace

void Canvas::draw_shape(const StampKey& key, Point anchor, Rect bounds, Color color, Rect solid) {
  Op op;
  op.kind = Op::Kind::shape;
  op.color = color;
  op.key = key;
  op.anchor = anchor;
  op.bounds = bounds;
  op.solid = solid;
  submit(op);
}

void Canvas::build_shape(cairo_t* cr, const StampKey& key, Point anchor, double dx, double dy) const {
  const double x = anchor.x + dx;
  const double y = anchor.y + dy;
  switch (key.kind) {
    case FILL_RECT: {
      const double clamped = std::min<double>(key.c, std::min(key.a, key.b) / 2.0);
      wz::rounded_rect_path(cr, x, y, key.a, key.b, clamped);
      cairo_fill(cr);
      return;
    }
    case STROKE_RECT: {
      // The pen runs along a path inset by half its width, so the outline stays inside the
      // rectangle and its outer edge keeps the requested corner radius.
      const int width = key.c;
      const double clamped = std::clamp<double>(key.d, 0.0, std::min(key.a, key.b) / 2.0);
      const double half = width / 2.0;
      wz::rounded_rect_path(cr, x + half, y + half, key.a - width, key.b - width, std::max(0.0, clamped - half));
      cairo_set_line_width(cr, width);
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
      cairo_stroke(cr);
      return;
    }
    case FILL_CIRCLE:
      cairo_new_path(cr);
      cairo_arc(cr, x + 0.5, y + 0.5, key.a, 0, 2 * PI);
      cairo_fill(cr);
      return;
    case STROKE_CIRCLE:
      cairo_new_path(cr);
      cairo_arc(cr, x + 0.5, y + 0.5, key.a - key.b / 2.0, 0, 2 * PI);
      cairo_set_line_width(cr, key.b);
      // Set on both roads, so that no state left by an earlier polyline changes a ring.
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
      cairo_stroke(cr);
      return;
    case LINE: {
      // Extending each end by half a pixel along the line makes both end pixels part of it.
      const double length = std::hypot(key.a, key.b);
      const double ux = key.a / length * 0.5;
      const double uy = key.b / length * 0.5;
      cairo_new_path(cr);
      cairo_move_to(cr, x + 0.5 - ux, y + 0.5 - uy);
      cairo_line_to(cr, x + key.a + 0.5 + ux, y + key.b + 0.5 + uy);
      cairo_set_line_width(cr, key.c);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
      cairo_stroke(cr);
      return;
    }
    default:
      return;
  }
}

void Canvas::draw_shape_now(const Op& op) {
  const StampKey& key = op.key;
  const Point anchor = op.anchor;
  const Rect bounds = op.bounds;
  const Color color = op.color;
  const auto direct = [&] {
    const Rect area{anchor.x + bounds.x - 1, anchor.y + bounds.y - 1, bounds.w + 2, bounds.h + 2};
    if (clip_ != nullptr) save_kept_tiles(area);
    set_source(color);
    build_shape(cr_, key, anchor, 0.0, 0.0);
    if (clip_ != nullptr) restore_kept_tiles();
  };
  // Cairo clips a shape cut by the surface's edge before it rasterises it, which changes the
  // coverage along that edge; such shapes take Cairo's own road.
  const bool inside = anchor.x + bounds.x >= 0 && anchor.y + bounds.y >= 0 &&
                      anchor.x + bounds.x + bounds.w <= width_ && anchor.y + bounds.y + bounds.h <= height_;
  if (!stamping_ || !inside || bounds.w <= 0 || bounds.h <= 0 || bounds.w > MAX_STAMP_SIDE ||
      bounds.h > MAX_STAMP_SIDE || bounds.w * bounds.h > MAX_STAMP_PIXELS) {
    direct();
    return;
  }
  ++draw_serial_;
  if (const auto found = stamps_.find(key); found != stamps_.end()) {
    stamp_order_.splice(stamp_order_.begin(), stamp_order_, found->second);
    ++stamp_stats_.hits;
    composite_stamp(found->second->second, anchor, color);
    return;
  }
  if (!seen_recently(key)) {
    ++stamp_stats_.direct;
    direct();
    return;
  }

  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, bounds.w, bounds.h);
  cairo_t* cr = cairo_create(mask);
  // Opaque white over nothing leaves exactly the coverage in each byte.
  cairo_set_source_rgb(cr, 1, 1, 1);
  build_shape(cr, key, anchor, -static_cast<double>(anchor.x + bounds.x), -static_cast<double>(anchor.y + bounds.y));
  cairo_surface_flush(mask);
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  Stamp stamp{bounds.x, bounds.y, bounds.w, {}, {}, 0};
  if (ok) {
    const int stride = cairo_image_surface_get_stride(mask);
    const unsigned char* data = cairo_image_surface_get_data(mask);
    for (int y = 0; y < bounds.h; ++y) {
      const std::uint8_t* row = data + static_cast<std::ptrdiff_t>(y) * stride;
      for (int x = 0; x < bounds.w;) {
        if (row[x] == 0) {
          ++x;
          continue;
        }
        const bool whole = row[x] == 255;
        int end = x + 1;
        while (end < bounds.w && row[end] != 0 && (row[end] == 255) == whole) ++end;
        stamp.runs.push_back({static_cast<std::uint32_t>(stamp.coverage.size()), static_cast<std::uint16_t>(y),
                              static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(end), whole});
        if (!whole) stamp.coverage.insert(stamp.coverage.end(), row + x, row + end);
        x = end;
      }
    }
  }
  cairo_destroy(cr);
  cairo_surface_destroy(mask);
  if (!ok) {
    direct();
    return;
  }
  ++stamp_stats_.built;
  stamp.coverage.shrink_to_fit();
  stamp.runs.shrink_to_fit();
  // Besides its vectors an entry costs its list node (two links) and its index node (a link, the
  // key, the list position and a bucket).
  constexpr std::size_t ENTRY_OVERHEAD =
      sizeof(StampList::value_type) + 2 * sizeof(void*) + sizeof(StampKey) + 3 * sizeof(void*);
  stamp.bytes = ENTRY_OVERHEAD + stamp.coverage.capacity() + stamp.runs.capacity() * sizeof(StampRun);
  if (stamp.bytes > stamp_budget_ / MAX_STAMP_SHARE) {
    ++stamp_stats_.direct;
    composite_stamp(stamp, anchor, color);
    return;
  }
  evict_stamps_down_to(stamp_budget_ - stamp.bytes);
  stamp_bytes_ += stamp.bytes;
  stamp_order_.emplace_front(key, std::move(stamp));
  stamps_.emplace(key, stamp_order_.begin());
  composite_stamp(stamp_order_.front().second, anchor, color);
}

template <class Span>
void Canvas::clipped_span(int y, int x0, int x1, Span span) const {
  if (clip_ == nullptr) {
    span(x0, x1);
    return;
  }
  const int ty = y / DAMAGE_TILE;
  const auto* runs = redraw_runs_.data();
  for (std::uint32_t k = redraw_run_start_[static_cast<size_t>(ty)]; k < redraw_run_start_[static_cast<size_t>(ty) + 1];
       ++k) {
    const int begin = std::max(x0, runs[k].first * DAMAGE_TILE);
    const int end = std::min(x1, runs[k].second * DAMAGE_TILE);
    if (begin < end) span(begin, end);
  }
}

bool Canvas::tile_is_clipped(int x, int y) const {
  return clip_ != nullptr &&
         clip_[static_cast<std::ptrdiff_t>(y / DAMAGE_TILE) * tiles_x_ + x / DAMAGE_TILE] == 0;
}

void Canvas::composite_stamp(const Stamp& stamp, Point anchor, Color color) {
  // Only stamps lying wholly on the surface get here, so no run needs clipping to it.
  const std::uint32_t solid = pack(color);
  const std::uint64_t source = spread(color);
  const int ox = anchor.x + stamp.left;
  const int oy = anchor.y + stamp.top;
  // A big stamp (a panel) of which a few tiles are redrawn skips, eight rows at a time, the rows
  // where none of its tiles is.
  int tile_row = -1;
  bool tile_row_clipped = false;
  const auto row_is_clipped = [&](int y) {
    if (y / DAMAGE_TILE == tile_row) return tile_row_clipped;
    tile_row = y / DAMAGE_TILE;
    tile_row_clipped = redraw_count(ox / DAMAGE_TILE, tile_row, (ox + stamp.width - 1) / DAMAGE_TILE, tile_row) == 0;
    return tile_row_clipped;
  };
  // The pixels of a run that the next drawing covers are left out.
  const Rect dead = overdrawn_;
  const auto live_span = [&](int y, int x0, int x1, auto span) {
    if (y < dead.y || y >= dead.y + dead.h || x1 <= dead.x || x0 >= dead.x + dead.w) {
      clipped_span(y, x0, x1, span);
      return;
    }
    if (x0 < dead.x) clipped_span(y, x0, dead.x, span);
    if (x1 > dead.x + dead.w) clipped_span(y, dead.x + dead.w, x1, span);
  };
  begin_direct_access();
  for (const StampRun& run : stamp.runs) {
    const int y = oy + run.row;
    if (clip_ != nullptr && row_is_clipped(y)) continue;
    const int x0 = ox + run.begin;
    std::uint32_t* row = row_pointer(surface_, y);
    if (run.whole) {
      live_span(y, x0, ox + run.end, [&](int a, int b) { std::fill(row + a, row + b, solid); });
      continue;
    }
    const std::uint8_t* coverage = stamp.coverage.data() + run.offset;
    live_span(y, x0, ox + run.end, [&](int a, int b) {
      for (int x = a; x < b; ++x) {
        const std::uint32_t c = coverage[x - x0];
        row[x] = lerp_pixel(mul_div_255_fields(source, c), c, row[x]);
      }
    });
  }
  end_direct_access();
}

void Canvas::fill_rect(Rect r, Color color, int radius) {
  if (r.w <= 0 || r.h <= 0) return;
  // The clamp to half the shorter side happens on the rectangle as given, before any inset.
  const double clamped = std::min<double>(radius, std::min(r.w, r.h) / 2.0);
  // Between the rounded corners every row is covered from edge to edge.
  const int corner = static_cast<int>(std::ceil(clamped));
  draw_shape({FILL_RECT, r.w, r.h, std::max(radius, 0)}, {r.x, r.y}, {0, 0, r.w, r.h}, color,
             {r.x, r.y + corner, r.w, r.h - 2 * corner});
}

void Canvas::stroke_rect(Rect r, Color color, int width, int radius) {
  if (r.w <= 0 || r.h <= 0 || width <= 0) return;
  if (2 * width >= std::min(r.w, r.h)) {
    fill_rect(r, color, radius);
    return;
  }
  draw_shape({STROKE_RECT, r.w, r.h, width, std::max(radius, 0)}, {r.x, r.y}, {0, 0, r.w, r.h}, color, {});
}

void Canvas::fill_circle(Point c, int radius, Color color) {
  if (radius <= 0) return;
  // A square inside the disc whose pixels lie wholly within it, corners included.
  const int half = static_cast<int>(std::floor(radius / std::sqrt(2.0) - 1.0));
  const Rect solid = half > 0 ? Rect{c.x - half, c.y - half, 2 * half + 1, 2 * half + 1} : Rect{};
  draw_shape({FILL_CIRCLE, radius}, c, {-radius - 1, -radius - 1, 2 * radius + 3, 2 * radius + 3}, color, solid);
}

void Canvas::stroke_circle(Point c, int radius, int width, Color color) {
  if (radius <= 0 || width <= 0) return;
  if (width >= radius) {
    fill_circle(c, radius, color);
    return;
  }
  draw_shape({STROKE_CIRCLE, radius, width}, c, {-radius - 1, -radius - 1, 2 * radius + 3, 2 * radius + 3}, color,
             {});
}

void Canvas::line(Point from, Point to, Color color, int width) {
  if (width <= 0) return;
  if (from == to) {
    fill_rect({from.x - (width - 1) / 2, from.y - (width - 1) / 2, width, width}, color);
    return;
  }
  const int reach = width / 2 + 2;
  const Rect bounds{std::min(0, to.x - from.x) - reach, std::min(0, to.y - from.y) - reach,
                    std::abs(to.x - from.x) + 2 * reach + 1, std::abs(to.y - from.y) + 2 * reach + 1};
  draw_shape({LINE, to.x - from.x, to.y - from.y, width}, from, bounds, color, {});
}

void Canvas::subpixel_line(PointF from, PointF to, Color color, double width) {
  if (width <= 0) return;
  Op op;
  op.kind = Op::Kind::subpixel_line;
  op.color = color;
  op.from = from;
  op.to = to;
  op.width = width;
  submit(op);
}

void Canvas::polyline(std::span<const Point> points, Color color, double width) {
  if (points.size() < 2 || width <= 0) return;
  Op op;
  op.kind = Op::Kind::polyline;
  op.color = color;
  op.width = width;
  op.first = static_cast<std::uint32_t>(op_points_.size());
  op.count = static_cast<std::uint32_t>(points.size());
  op_points_.insert(op_points_.end(), points.begin(), points.end());
  submit(op);
}

void Canvas::fill_polygon(std::span<const PointF> points, Color color) {
  if (points.size() < 3) return;
  Op op;
  op.kind = Op::Kind::polygon;
  op.color = color;
  op.first = static_cast<std::uint32_t>(op_points_f_.size());
  op.count = static_cast<std::uint32_t>(points.size());
  op_points_f_.insert(op_points_f_.end(), points.begin(), points.end());
  submit(op);
}

void Canvas::blend_mask(int x, int y, const std::uint8_t* coverage, int w, int h, int pitch, Color color) {
  const int x0 = std::max(x, 0);
  const int y0 = std::max(y, 0);
  const int x1 = std::min(x + w, width_);
  const int y1 = std::min(y + h, height_);
  if (x0 >= x1 || y0 >= y1) return;
  // The caller's coverage need not outlive the call, so the part on the canvas is kept.
  Op op;
  op.kind = Op::Kind::mask;
  op.color = color;
  op.area = {x0, y0, x1 - x0, y1 - y0};
  op.first = static_cast<std::uint32_t>(op_coverage_.size());
  op.count = static_cast<std::uint32_t>(op.area.w * op.area.h);
  for (int py = y0; py < y1; ++py) {
    const std::uint8_t* row = coverage + static_cast<std::ptrdiff_t>(py - y) * pitch + (x0 - x);
    op_coverage_.insert(op_coverage_.end(), row, row + op.area.w);
  }
  submit(op);
}

void Canvas::fill_row(int y, Color color) {
  if (y < 0 || y >= height_) return;
  Op op;
  op.kind = Op::Kind::row;
  op.color = color;
  op.area = {0, y, width_, 1};
  submit(op);
}

std::uint64_t Canvas::op_hash(const Op& op) const {
  Hasher h;
  h.add(static_cast<std::uint64_t>(op.kind));
  h.add_color(op.color);
  switch (op.kind) {
    case Op::Kind::shape:
      for (int part : {op.key.kind, op.key.a, op.key.b, op.key.c, op.key.d}) h.add_int(part);
      h.add_point(op.anchor);
      break;
    case Op::Kind::subpixel_line:
      for (double v : {op.from.x, op.from.y, op.to.x, op.to.y, op.width}) h.add_double(v);
      break;
    case Op::Kind::polyline:
      h.add_double(op.width);
      for (std::uint32_t i = 0; i < op.count; ++i) h.add_point(op_points_[op.first + i]);
      break;
    case Op::Kind::polygon:
      for (std::uint32_t i = 0; i < op.count; ++i) {
        h.add_double(op_points_f_[op.first + i].x);
        h.add_double(op_points_f_[op.first + i].y);
      }
      break;
    case Op::Kind::mask:
      h.add_point({op.area.x, op.area.y});
      h.add_point({op.area.w, op.area.h});
      h.add_bytes(op_coverage_.data() + op.first, op.count);
      break;
    case Op::Kind::row:
      h.add_int(op.area.y);
      break;
  }
  return h.h;
}

namespace {

// Marks a thin or slanted drawing (a polygon given by its corners, or a line between two points)
// band by band of tile rows, each band as wide as the drawing is there: a wedge or a diagonal line
// touches far fewer tiles than its bounding box. Every edge is followed within the band and `reach`
// beyond it (the drawing's half width and its anti-aliasing), which holds every pixel the drawing
// can write there.
template <class Visit>
void visit_bands(std::span<const PointF> corners, bool closed, double reach, int band_height, int canvas_height,
                 std::uint64_t hash, Visit& piece) {
  double min_y = corners[0].y;
  double max_y = corners[0].y;
  for (const PointF& p : corners) {
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  const int first_row = std::max(0, static_cast<int>(std::floor(min_y - reach)) - 1);
  const int last_row = std::min(canvas_height - 1, static_cast<int>(std::ceil(max_y + reach)) + 1);
  const std::size_t edges = closed ? corners.size() : corners.size() - 1;
  for (int band = first_row / band_height * band_height; band <= last_row; band += band_height) {
    const double low = band - reach - 1.0;
    const double high = band + band_height + reach + 1.0;
    double x0 = std::numeric_limits<double>::infinity();
    double x1 = -x0;
    for (std::size_t e = 0; e < edges; ++e) {
      const PointF a = corners[e];
      const PointF b = corners[(e + 1) % corners.size()];
      if (std::max(a.y, b.y) < low || std::min(a.y, b.y) > high) continue;
      double t0 = 0.0;
      double t1 = 1.0;
      if (a.y != b.y) {
        t0 = std::clamp((low - a.y) / (b.y - a.y), 0.0, 1.0);
        t1 = std::clamp((high - a.y) / (b.y - a.y), 0.0, 1.0);
      }
      const double xa = a.x + (b.x - a.x) * t0;
      const double xb = a.x + (b.x - a.x) * t1;
      x0 = std::min({x0, xa, xb});
      x1 = std::max({x1, xa, xb});
    }
    if (x0 > x1) continue;
    const int left = static_cast<int>(std::floor(x0 - reach)) - 1;
    const int right = static_cast<int>(std::ceil(x1 + reach)) + 2;
    piece(Rect{left, band, right - left, band_height}, Rect{}, hash);
  }
}

}  // namespace

template <class Visit>
void Canvas::for_each_piece(const Op& op, Visit piece) const {
  switch (op.kind) {
    case Op::Kind::shape:
      if (op.key.kind == LINE && std::abs(op.key.a) > 2 * DAMAGE_TILE && std::abs(op.key.b) > 2 * DAMAGE_TILE) {
        // A long slanted line (the radar's sweep) crosses its box; it is marked along its way.
        const std::array<PointF, 2> ends = {{{static_cast<double>(op.anchor.x), static_cast<double>(op.anchor.y)},
                                             {static_cast<double>(op.anchor.x + op.key.a),
                                              static_cast<double>(op.anchor.y + op.key.b)}}};
        visit_bands(ends, false, op.key.c / 2.0 + 3.0, DAMAGE_TILE, height_, op.hash, piece);
        return;
      }
      // One pixel beyond the box, so that no rounding in Cairo can ink outside what is marked.
      piece(Rect{op.anchor.x + op.bounds.x - 1, op.anchor.y + op.bounds.y - 1, op.bounds.w + 2, op.bounds.h + 2},
            op.solid, op.hash);
      return;
    case Op::Kind::subpixel_line: {
      const double reach = op.width / 2 + 2;
      const int x0 = static_cast<int>(std::floor(std::min(op.from.x, op.to.x) - reach));
      const int y0 = static_cast<int>(std::floor(std::min(op.from.y, op.to.y) - reach));
      const int x1 = static_cast<int>(std::ceil(std::max(op.from.x, op.to.x) + reach)) + 1;
      const int y1 = static_cast<int>(std::ceil(std::max(op.from.y, op.to.y) + reach)) + 1;
      piece(Rect{x0, y0, x1 - x0, y1 - y0}, Rect{}, op.hash);
      return;
    }
    case Op::Kind::polyline: {
      // Segment by segment: a long wave line touches a thin band, not its whole bounding box.
      // A hairline's segment writes the same pixels wherever the rest of the line goes, so a wave
      // whose one point moved redraws two segments' tiles, not the whole width.
      const int reach = static_cast<int>(std::ceil(op.width / 2)) + 2;
      const Point* points = op_points_.data() + op.first;
      for (std::uint32_t i = 1; i < op.count; ++i) {
        const Point a = points[i - 1];
        const Point b = points[i];
        std::uint64_t hash = op.hash;
        if (op.width == 1.0) {
          Hasher h;
          h.add(static_cast<std::uint64_t>(op.kind));
          h.add_color(op.color);
          h.add_point(a);
          h.add_point(b);
          h.add(i > 1);
          hash = h.h;
        }
        piece(Rect{std::min(a.x, b.x) - reach, std::min(a.y, b.y) - reach, std::abs(a.x - b.x) + 2 * reach + 1,
                   std::abs(a.y - b.y) + 2 * reach + 1},
              Rect{}, hash);
      }
      return;
    }
    case Op::Kind::polygon:
      visit_bands(std::span<const PointF>(op_points_f_.data() + op.first, op.count), true, 2.0, DAMAGE_TILE, height_,
                  op.hash, piece);
      return;
    case Op::Kind::mask:
    case Op::Kind::row:
      piece(op.area, Rect{}, op.hash);
      return;
  }
}

bool Canvas::tile_span(Rect area, int& tx0, int& ty0, int& tx1, int& ty1) const {
  const int x0 = std::max(area.x, 0);
  const int y0 = std::max(area.y, 0);
  const int x1 = std::min(area.x + area.w, width_);
  const int y1 = std::min(area.y + area.h, height_);
  if (x0 >= x1 || y0 >= y1) return false;
  tx0 = x0 / DAMAGE_TILE;
  ty0 = y0 / DAMAGE_TILE;
  tx1 = (x1 - 1) / DAMAGE_TILE;
  ty1 = (y1 - 1) / DAMAGE_TILE;
  return true;
}

void Canvas::submit(const Op& recorded) {
  Op op = recorded;
  op.hash = op_hash(op);
  if (recording_) {
    const auto first = static_cast<std::uint32_t>(pieces_.size());
    for_each_piece(op, [&](Rect area, Rect, std::uint64_t hash) { pieces_.push_back({hash, area}); });
    drawn_.push_back({op.hash, first, static_cast<std::uint32_t>(pieces_.size()) - first});
    ops_.push_back(op);
    return;
  }
  // Outside a frame the drawing happens at once; the next frame puts these tiles back and draws
  // them again.
  for_each_piece(op, [&](Rect area, Rect, std::uint64_t) {
    int tx0, ty0, tx1, ty1;
    if (!tile_span(area, tx0, ty0, tx1, ty1)) return;
    for (int ty = ty0; ty <= ty1; ++ty) {
      std::uint8_t* tiles = outside_.data() + static_cast<std::ptrdiff_t>(ty) * tiles_x_;
      std::fill(tiles + tx0, tiles + tx1 + 1, std::uint8_t{1});
    }
  });
  execute(op);
  op_points_.clear();
  op_points_f_.clear();
  op_coverage_.clear();
}

void Canvas::execute(const Op& op) {
  // Cairo's roads: the tiles not being redrawn are saved around them.
  const auto through_cairo = [&](auto draw) {
    Rect box;
    bool any = false;
    for_each_piece(op, [&](Rect area, Rect, std::uint64_t) {
      if (!any) {
        box = area;
        any = true;
        return;
      }
      const int x0 = std::min(box.x, area.x);
      const int y0 = std::min(box.y, area.y);
      box = {x0, y0, std::max(box.x + box.w, area.x + area.w) - x0, std::max(box.y + box.h, area.y + area.h) - y0};
    });
    if (clip_ != nullptr) save_kept_tiles(box);
    set_source(op.color);
    draw();
    if (clip_ != nullptr) restore_kept_tiles();
  };
  switch (op.kind) {
    case Op::Kind::shape:
      draw_shape_now(op);
      return;
    case Op::Kind::subpixel_line:
      through_cairo([&] {
        const double dx = op.to.x - op.from.x;
        const double dy = op.to.y - op.from.y;
        const double length = std::hypot(dx, dy);
        cairo_new_path(cr_);
        if (length == 0.0) {
          cairo_rectangle(cr_, op.from.x + 0.5 - op.width / 2, op.from.y + 0.5 - op.width / 2, op.width, op.width);
          cairo_fill(cr_);
          return;
        }
        // Half a pixel past each end, as for whole-pixel lines, so that both kinds agree where
        // they meet.
        const double ux = dx / length * 0.5;
        const double uy = dy / length * 0.5;
        cairo_move_to(cr_, op.from.x + 0.5 - ux, op.from.y + 0.5 - uy);
        cairo_line_to(cr_, op.to.x + 0.5 + ux, op.to.y + 0.5 + uy);
        cairo_set_line_width(cr_, op.width);
        cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
        cairo_stroke(cr_);
      });
      return;
    case Op::Kind::polyline: {
      const std::span<const Point> points(op_points_.data() + op.first, op.count);
      if (op.width == 1.0) {
        hairline(points, op.color);
        return;
      }
      through_cairo([&] {
        cairo_new_path(cr_);
        cairo_move_to(cr_, points[0].x + 0.5, points[0].y + 0.5);
        for (size_t i = 1; i < points.size(); ++i) cairo_line_to(cr_, points[i].x + 0.5, points[i].y + 0.5);
        cairo_set_line_width(cr_, op.width);
        cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
        cairo_stroke(cr_);
      });
      return;
    }
    case Op::Kind::polygon:
      through_cairo([&] {
        const PointF* points = op_points_f_.data() + op.first;
        cairo_new_path(cr_);
        cairo_move_to(cr_, points[0].x + 0.5, points[0].y + 0.5);
        for (std::uint32_t i = 1; i < op.count; ++i) cairo_line_to(cr_, points[i].x + 0.5, points[i].y + 0.5);
        cairo_close_path(cr_);
        cairo_fill(cr_);
      });
      return;
    case Op::Kind::mask: {
      const Color color = op.color;
      const std::uint64_t over = spread(color);
      const std::uint32_t solid = pack(color);
      begin_direct_access();
      for (int py = 0; py < op.area.h; ++py) {
        const std::uint8_t* mask_row = op_coverage_.data() + op.first + static_cast<std::ptrdiff_t>(py) * op.area.w;
        std::uint32_t* dst = row_pointer(surface_, op.area.y + py);
        const std::uint8_t* coverage = mask_row - op.area.x;
        clipped_span(op.area.y + py, op.area.x, op.area.x + op.area.w, [&](int x0, int x1) {
          // Text is mostly the gaps between and inside letters: eight pixels of no ink are passed
          // over at once, and eight of full ink filled.
          for (int px = x0; px < x1;) {
            const int end = std::min(px + 8, x1);
            if (end - px == 8) {
              std::uint64_t word;
              std::memcpy(&word, coverage + px, sizeof word);
              if (word == 0) {
                px = end;
                continue;
              }
              if (word == ~std::uint64_t{0}) {
                std::fill(dst + px, dst + end, solid);
                px = end;
                continue;
              }
            }
            for (; px < end; ++px) {
              const std::uint32_t a = coverage[px];
              if (a == 0) continue;
              dst[px] = a == 255 ? solid : mix_pixel(over, a, dst[px]);
            }
          }
        });
      }
      end_direct_access();
      return;
    }
    case Op::Kind::row: {
      begin_direct_access();
      std::uint32_t* row = row_pointer(surface_, op.area.y);
      const std::uint32_t value = pack(op.color);
      clipped_span(op.area.y, 0, width_, [&](int x0, int x1) { std::fill(row + x0, row + x1, value); });
      end_direct_access();
      return;
    }
  }
}

// Xiaolin Wu's anti-aliased line between pixel centres: every step along the major axis splits its
// ink between the two pixels nearest the true line. Cairo's general stroker costs several times as
// much for the long, thin wave lines drawn every frame.
void Canvas::hairline(std::span<const Point> points, Color color) {
  begin_direct_access();
  const std::uint64_t over = spread(color);
  const auto plot = [&](int x, int y, double coverage) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || coverage <= 0.0 || tile_is_clipped(x, y)) return;
    std::uint32_t* dst = row_pointer(surface_, y) + x;
    *dst = mix_pixel(over, static_cast<std::uint32_t>(coverage * 255.0 + 0.5), *dst);
  };
  for (size_t i = 1; i < points.size(); ++i) {
    const Point a = points[i - 1];
    const Point b = points[i];
    // Every pixel the segment may ink.
    const Rect area{std::min(a.x, b.x) - 1, std::min(a.y, b.y) - 1, std::abs(a.x - b.x) + 3, std::abs(a.y - b.y) + 3};
    // A wave running under a panel is painted over there.
    if (!later_covers_.empty() && covered_later(area)) continue;
    bool every_tile_redrawn = clip_ == nullptr;
    if (clip_ != nullptr) {
      // Most of a wave lies on tiles that are kept; their segments are passed over whole.
      int tx0, ty0, tx1, ty1;
      if (!tile_span(area, tx0, ty0, tx1, ty1)) continue;
      const std::uint32_t redrawn = redraw_count(tx0, ty0, tx1, ty1);
      if (redrawn == 0) continue;
      every_tile_redrawn = redrawn == static_cast<std::uint32_t>((tx1 - tx0 + 1) * (ty1 - ty0 + 1));
    }
    const bool steep = std::abs(b.y - a.y) > std::abs(b.x - a.x);
    // Work along x; swap the axes for steep segments.
    int x0 = steep ? a.y : a.x, y0 = steep ? a.x : a.y, x1 = steep ? b.y : b.x, y1 = steep ? b.x : b.y;
    if (x0 > x1) {
      std::swap(x0, x1);
      std::swap(y0, y1);
    }
    const double gradient = x1 == x0 ? 0.0 : static_cast<double>(y1 - y0) / (x1 - x0);
    // The joint pixel belongs to the segment before, so it is not inked twice.
    const bool skip_first = i > 1;
    const int first_x = (skip_first && !(steep ? a.y > b.y : a.x > b.x)) ? x0 + 1 : x0;
    const int last_x = (skip_first && (steep ? a.y > b.y : a.x > b.x)) ? x1 - 1 : x1;
    // A segment wholly on the surface and on redrawn tiles needs no test per pixel; ink of no
    // coverage leaves a pixel as it was, so the second pixel of a step is blended even then.
    const bool free = every_tile_redrawn && x0 >= 0 && std::min(y0, y1) >= 0 &&
                      x1 < (steep ? height_ : width_) && std::max(y0, y1) + 1 < (steep ? width_ : height_);
    if (free) {
      for (int x = first_x; x <= last_x; ++x) {
        const double y = y0 + gradient * (x - x0);
        const int base = static_cast<int>(std::floor(y));
        const double frac = y - base;
        const auto near = static_cast<std::uint32_t>((1.0 - frac) * 255.0 + 0.5);
        const auto far = static_cast<std::uint32_t>(frac * 255.0 + 0.5);
        std::uint32_t* first = steep ? row_pointer(surface_, x) + base : row_pointer(surface_, base) + x;
        std::uint32_t* second = steep ? first + 1 : row_pointer(surface_, base + 1) + x;
        *first = mix_pixel(over, near, *first);
        *second = mix_pixel(over, far, *second);
      }
      continue;
    }
    for (int x = first_x; x <= last_x; ++x) {
      const double y = y0 + gradient * (x - x0);
      const int base = static_cast<int>(std::floor(y));
      const double frac = y - base;
      if (steep) {
        plot(base, x, 1.0 - frac);
        plot(base + 1, x, frac);
      } else {
        plot(x, base, 1.0 - frac);
        plot(x, base + 1, frac);
      }
    }
  }
  end_direct_access();
}

void Canvas::save_kept_tiles(Rect area) {
  kept_tiles_.clear();
  kept_pixels_.clear();
  int tx0, ty0, tx1, ty1;
  if (!tile_span(area, tx0, ty0, tx1, ty1)) return;
  begin_direct_access();
  for (int ty = ty0; ty <= ty1; ++ty) {
    for (int tx = tx0; tx <= tx1; ++tx) {
      if (clip_[static_cast<std::ptrdiff_t>(ty) * tiles_x_ + tx] != 0) continue;
      kept_tiles_.emplace_back(tx, ty);
      const int left = tx * DAMAGE_TILE;
      const int right = std::min(left + DAMAGE_TILE, width_);
      for (int y = ty * DAMAGE_TILE; y < std::min((ty + 1) * DAMAGE_TILE, height_); ++y) {
        const std::uint32_t* row = row_pointer(surface_, y);
        kept_pixels_.insert(kept_pixels_.end(), row + left, row + right);
      }
    }
  }
}

void Canvas::restore_kept_tiles() {
  begin_direct_access();
  std::size_t at = 0;
  for (const auto& [tx, ty] : kept_tiles_) {
    const int left = tx * DAMAGE_TILE;
    const int right = std::min(left + DAMAGE_TILE, width_);
    for (int y = ty * DAMAGE_TILE; y < std::min((ty + 1) * DAMAGE_TILE, height_); ++y) {
      std::copy_n(kept_pixels_.data() + at, right - left, row_pointer(surface_, y) + left);
      at += static_cast<std::size_t>(right - left);
    }
  }
  end_direct_access();
  kept_tiles_.clear();
  kept_pixels_.clear();
}

bool Canvas::plain_copy_source(SDL_Surface* source) const {
  SDL_BlendMode blend = SDL_BLENDMODE_BLEND;
  SDL_GetSurfaceBlendMode(source, &blend);
  Uint8 r = 0, g = 0, b = 0;
  SDL_GetSurfaceColorMod(source, &r, &g, &b);
  const SDL_Rect& clip = surface_->clip_rect;
  const bool plain = blend == SDL_BLENDMODE_NONE && r == 255 && g == 255 && b == 255 && !SDL_HasColorKey(source) &&
                     clip.x == 0 && clip.y == 0 && clip.w == width_ && clip.h == height_;
  return plain && source->format->format == surface_->format->format && source->w == width_ &&
         source->h == height_ && !SDL_MUSTLOCK(source) && !SDL_MUSTLOCK(surface_);
}

void Canvas::copy_from(SDL_Surface* source) {
  // Drawing recorded before the copy lies under it, so it is finished first.
  finish_restore();
  begin_direct_access();
  // A surface like this one is copied row by row with ordinary stores. SDL's own copy streams past
  // the cache, so the frame's drawing would fetch every row it touches back from memory.
  if (plain_copy_source(source)) {
    const auto row_bytes = static_cast<size_t>(width_) * 4;
    for (int y = 0; y < height_; ++y) {
      std::memcpy(row_pointer(surface_, y), row_pointer(source, y), row_bytes);
    }
  } else {
    SDL_BlitSurface(source, nullptr, surface_, nullptr);
  }
  end_direct_access();
  forget_drawing();
}

void Canvas::list_big_covers() {
  // Only big covers (panels, the radar's disc) are worth a break in the rows or a look per segment.
  constexpr int MIN_COVER_PIXELS = 64 * 64;
  big_covers_.clear();
  for (std::size_t k = 0; k < ops_.size(); ++k) {
    const Op& op = ops_[k];
    if (op.kind != Op::Kind::shape) continue;
    const int x0 = std::max(op.solid.x, 0);
    const int y0 = std::max(op.solid.y, 0);
    const int x1 = std::min(op.solid.x + op.solid.w, width_);
    const int y1 = std::min(op.solid.y + op.solid.h, height_);
    if (x0 < x1 && y0 < y1 && (x1 - x0) * (y1 - y0) >= MIN_COVER_PIXELS) {
      big_covers_.push_back({k, {x0, y0, x1 - x0, y1 - y0}});
    }
  }
}

bool Canvas::covered_later(Rect area) const {
  return std::any_of(later_covers_.begin(), later_covers_.end(), [&](const auto& cover) {
    const Rect& c = cover.second;
    return area.x >= c.x && area.y >= c.y && area.x + area.w <= c.x + c.w && area.y + area.h <= c.y + c.h;
  });
}

void Canvas::copy_around_covers(const SDL_Surface* source) {
  covers_.clear();
  for (const auto& cover : big_covers_) covers_.push_back(cover.second);
  std::sort(covers_.begin(), covers_.end(), [](const Rect& a, const Rect& b) { return a.x < b.x; });
  begin_direct_access();
  for (int y = 0; y < height_; ++y) {
    std::uint32_t* to = row_pointer(surface_, y);
    const std::uint32_t* from = row_pointer(source, y);
    // Left to right through the covers of this row, copying the gaps between them.
    int x = 0;
    for (const Rect& cover : covers_) {
      if (y < cover.y || y >= cover.y + cover.h || cover.x + cover.w <= x) continue;
      if (cover.x > x) std::memcpy(to + x, from + x, static_cast<size_t>(cover.x - x) * 4);
      x = cover.x + cover.w;
    }
    if (x < width_) std::memcpy(to + x, from + x, static_cast<size_t>(width_ - x) * 4);
  }
  end_direct_access();
}

void Canvas::forget_drawing() {
  // Within a frame, the previous picture under it can no longer be trusted: the whole source comes
  // back at the frame's end, under all of its drawing.
  if (recording_ && restore_source_ != nullptr) {
    deferred_copy_ = restore_source_;
    restored_all_ = true;
  }
  drawn_unknown_ = true;
  restore_source_ = nullptr;
  std::fill(pending_.begin(), pending_.end(), std::uint8_t{0});
  pending_count_ = 0;
}

void Canvas::restore_from(SDL_Surface* source) {
  finish_restore();
  const bool plain = plain_copy_source(source);
  if (drawn_unknown_ || source != restore_source_ || !plain) {
    if (plain) {
      forget_drawing();
      deferred_copy_ = source;
    } else {
      copy_from(source);
    }
    source_learned_ = false;
    restore_source_ = source;
    drawn_unknown_ = false;
    restored_all_ = true;
  } else {
    restored_all_ = false;
  }
  recording_ = true;
}

void Canvas::finish_restore() {
  if (!recording_) return;
  recording_ = false;
  list_big_covers();
  if (restored_all_) {
    std::fill(redraw_.begin(), redraw_.end(), std::uint8_t{1});
    if (deferred_copy_ != nullptr) copy_around_covers(deferred_copy_);
    deferred_copy_ = nullptr;
  } else {
    // Only a frame that puts back single tiles needs to know which of them are plain rows; the
    // source is read for that once, not at every whole copy.
    if (!source_learned_) learn_source(restore_source_);
    source_learned_ = true;
    mark_changes();
    pending_ = redraw_;
    pending_count_ = static_cast<std::size_t>(std::count(pending_.begin(), pending_.end(), std::uint8_t{1}));
  }
  std::fill(outside_.begin(), outside_.end(), std::uint8_t{0});
  list_redraw_runs();

  std::size_t next_cover = 0;
  for (std::size_t k = 0; k < ops_.size(); ++k) {
    const Op& op = ops_[k];
    while (next_cover < big_covers_.size() && big_covers_[next_cover].first <= k) ++next_cover;
    later_covers_ = std::span(big_covers_).subspan(next_cover);
    bool any = restored_all_;
    bool all = true;
    if (!restored_all_) {
      for_each_piece(op, [&](Rect area, Rect, std::uint64_t) {
        int tx0, ty0, tx1, ty1;
        if (!tile_span(area, tx0, ty0, tx1, ty1)) return;
        const std::uint32_t redrawn = redraw_count(tx0, ty0, tx1, ty1);
        any |= redrawn != 0;
        all &= redrawn == static_cast<std::uint32_t>((tx1 - tx0 + 1) * (ty1 - ty0 + 1));
      });
      if (!any) continue;
      if (pending_count_ > 0) for_each_piece(op, [&](Rect area, Rect cover, std::uint64_t) { prepare(area, cover); });
    }
    clip_ = all ? nullptr : redraw_.data();
    overdrawn_ = k + 1 < ops_.size() && ops_[k + 1].kind == Op::Kind::shape ? ops_[k + 1].solid : Rect{};
    execute(op);
    overdrawn_ = {};
    clip_ = nullptr;
  }
  later_covers_ = {};

  if (pending_count_ > 0) {
    begin_direct_access();
    for (int ty = 0; ty < tiles_y_; ++ty) {
      if (redraw_count(0, ty, tiles_x_ - 1, ty) == 0) continue;
      std::uint8_t* tiles = pending_.data() + static_cast<std::ptrdiff_t>(ty) * tiles_x_;
      for (int tx = 0; tx < tiles_x_; ++tx) {
        if (tiles[tx] == 0) continue;
        tiles[tx] = 0;
        put_back_tile(tx, ty);
      }
    }
    pending_count_ = 0;
    end_direct_access();
  }
  previous_pieces_.swap(pieces_);
  pieces_.clear();
  previous_drawn_.swap(drawn_);
  drawn_.clear();
  ops_.clear();
  op_points_.clear();
  op_points_f_.clear();
  op_coverage_.clear();
}

void Canvas::mark_changes() {
  // The drawing calls of both frames are matched in order; a tile is drawn again only where a call
  // that found no equal partner draws now or drew before. Every other tile has the same calls over
  // it in the same order, so the same pixels. A call that changed in place (a cell's colour, a
  // moved dot, a wave with one point moved) is paired with its old self: of a pair with as many
  // pieces on both sides, only the pieces that differ count.
  const std::vector<Drawn>& now = drawn_;
  const std::vector<Drawn>& before = previous_drawn_;
  redraw_ = outside_;
  const auto mark_area = [&](Rect area) {
    int tx0, ty0, tx1, ty1;
    if (!tile_span(area, tx0, ty0, tx1, ty1)) return;
    for (int ty = ty0; ty <= ty1; ++ty) {
      std::uint8_t* tiles = redraw_.data() + static_cast<std::ptrdiff_t>(ty) * tiles_x_;
      std::fill(tiles + tx0, tiles + tx1 + 1, std::uint8_t{1});
    }
  };
  const auto mark = [&](const std::vector<Piece>& pieces, const Drawn& d) {
    for (std::uint32_t k = 0; k < d.count; ++k) mark_area(pieces[d.first + k].area);
  };
  const auto replace = [&](const Drawn& old_call, const Drawn& new_call) {
    if (old_call.count != new_call.count) {
      mark(previous_pieces_, old_call);
      mark(pieces_, new_call);
      return;
    }
    for (std::uint32_t k = 0; k < new_call.count; ++k) {
      const Piece& o = previous_pieces_[old_call.first + k];
      const Piece& n = pieces_[new_call.first + k];
      if (o.hash == n.hash) continue;
      mark_area(o.area);
      mark_area(n.area);
    }
  };
  // Two calls resume matching at (i, j) when they and the calls after them agree.
  const auto agree = [&](std::size_t i, std::size_t j) {
    if (i >= now.size() || j >= before.size()) return i >= now.size() && j >= before.size();
    if (now[i].hash != before[j].hash) return false;
    return i + 1 >= now.size() || j + 1 >= before.size() || now[i + 1].hash == before[j + 1].hash;
  };
  // How far ahead a call added or left out is looked for: text that grows or shrinks by a few
  // glyphs, a hover frame that comes or goes.
  constexpr std::size_t LOOKAHEAD = 48;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < now.size() && j < before.size()) {
    if (now[i].hash == before[j].hash) {
      ++i;
      ++j;
      continue;
    }
    if (agree(i + 1, j + 1)) {
      replace(before[j], now[i]);
      ++i;
      ++j;
      continue;
    }
    std::size_t added = 0;
    std::size_t dropped = 0;
    for (std::size_t d = 1; d <= LOOKAHEAD && added == 0 && dropped == 0; ++d) {
      if (i + d < now.size() && agree(i + d, j)) added = d;
      else if (j + d < before.size() && agree(i, j + d)) dropped = d;
    }
    if (added > 0) {
      for (; added > 0; --added) mark(pieces_, now[i++]);
    } else if (dropped > 0) {
      for (; dropped > 0; --dropped) mark(previous_pieces_, before[j++]);
    } else {
      replace(before[j], now[i]);
      ++i;
      ++j;
    }
  }
  for (; i < now.size(); ++i) mark(pieces_, now[i]);
  for (; j < before.size(); ++j) mark(previous_pieces_, before[j]);
}

void Canvas::list_redraw_runs() {
  // Runs of redrawn tiles, row by row: what the replay asks (is any tile of this area redrawn, are
  // all of them, which parts of this row) costs a look at a few runs instead of every tile.
  redraw_runs_.clear();
  redraw_run_start_.assign(static_cast<size_t>(tiles_y_) + 1, 0);
  for (int ty = 0; ty < tiles_y_; ++ty) {
    redraw_run_start_[static_cast<size_t>(ty)] = static_cast<std::uint32_t>(redraw_runs_.size());
    const std::uint8_t* tiles = redraw_.data() + static_cast<std::ptrdiff_t>(ty) * tiles_x_;
    const void* first = std::memchr(tiles, 1, static_cast<size_t>(tiles_x_));
    if (first == nullptr) continue;
    for (int tx = static_cast<int>(static_cast<const std::uint8_t*>(first) - tiles); tx < tiles_x_;) {
      if (tiles[tx] == 0) {
        ++tx;
        continue;
      }
      const int begin = tx;
      while (tx < tiles_x_ && tiles[tx] != 0) ++tx;
      redraw_runs_.emplace_back(begin, tx);
    }
  }
  redraw_run_start_[static_cast<size_t>(tiles_y_)] = static_cast<std::uint32_t>(redraw_runs_.size());
}

std::uint32_t Canvas::redraw_count(int tx0, int ty0, int tx1, int ty1) const {
  std::uint32_t count = 0;
  for (int ty = ty0; ty <= ty1; ++ty) {
    for (std::uint32_t k = redraw_run_start_[static_cast<size_t>(ty)]; k < redraw_run_start_[static_cast<size_t>(ty) + 1];
         ++k) {
      const int begin = std::max(tx0, redraw_runs_[k].first);
      const int end = std::min(tx1 + 1, redraw_runs_[k].second);
      if (begin < end) count += static_cast<std::uint32_t>(end - begin);
    }
  }
  return count;
}

void Canvas::put_back_tile(int tx, int ty) {
  const int left = tx * DAMAGE_TILE;
  const int right = std::min(left + DAMAGE_TILE, width_);
  const int top = ty * DAMAGE_TILE;
  const int bottom = std::min(top + DAMAGE_TILE, height_);
  if (source_plain_[static_cast<size_t>(ty) * static_cast<size_t>(tiles_x_) + static_cast<size_t>(tx)] != 0) {
    // Only stores: the source itself need not come through the cache.
    for (int y = top; y < bottom; ++y) std::fill_n(row_pointer(surface_, y) + left, right - left, source_row_[static_cast<size_t>(y)]);
  } else {
    for (int y = top; y < bottom; ++y) {
      std::memcpy(row_pointer(surface_, y) + left, row_pointer(restore_source_, y) + left,
                  static_cast<size_t>(right - left) * 4);
    }
  }
}

void Canvas::learn_source(const SDL_Surface* source) {
  // A backdrop is mostly a gradient: rows of one colour, with a few dots. Tiles whose every row is
  // that row's colour are put back by filling.
  source_row_.resize(static_cast<size_t>(height_));
  source_plain_.assign(static_cast<size_t>(tiles_x_) * static_cast<size_t>(tiles_y_), 1);
  for (int y = 0; y < height_; ++y) {
    const std::uint32_t* row = row_pointer(source, y);
    source_row_[static_cast<size_t>(y)] = row[0];
    std::uint8_t* plain = source_plain_.data() + static_cast<std::ptrdiff_t>(y / DAMAGE_TILE) * tiles_x_;
    for (int x = 0; x < width_; ++x) {
      if (row[x] != row[0]) plain[x / DAMAGE_TILE] = 0;
    }
  }
}

void Canvas::prepare(Rect area, Rect cover) {
  int tx0, ty0, tx1, ty1;
  if (!tile_span(area, tx0, ty0, tx1, ty1)) return;
  bool copied = false;
  for (int ty = ty0; ty <= ty1 && pending_count_ > 0; ++ty) {
    if (redraw_count(tx0, ty, tx1, ty) == 0) continue;
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(ty) * tiles_x_;
    const int top = ty * DAMAGE_TILE;
    const int bottom = std::min(top + DAMAGE_TILE, height_);
    for (int tx = tx0; tx <= tx1; ++tx) {
      std::uint8_t& pending = pending_[static_cast<size_t>(row + tx)];
      if (pending == 0) continue;
      pending = 0;
      --pending_count_;
      const int left = tx * DAMAGE_TILE;
      const int right = std::min(left + DAMAGE_TILE, width_);
      if (left >= cover.x && right <= cover.x + cover.w && top >= cover.y && bottom <= cover.y + cover.h) continue;
      if (!copied) {
        begin_direct_access();
        copied = true;
      }
      put_back_tile(tx, ty);
    }
  }
  if (copied) end_direct_access();
}

std::vector<Rect> Canvas::changed_rects() {
  finish_restore();
  if (restored_all_ || drawn_unknown_) return {{0, 0, width_, height_}};
  std::vector<Rect> rects;
  // Runs of changed tiles per tile row, bridging short gaps: each rectangle costs the window system
  // a request, a few untouched tiles cost it next to nothing. A run directly under one of the same
  // columns extends it.
  constexpr int BRIDGE = 4;
  std::vector<size_t> open;  // indices into rects of the previous tile row's runs
  std::vector<size_t> next;
  for (int ty = 0; ty < tiles_y_; ++ty) {
    next.clear();
    const size_t base = static_cast<size_t>(ty) * static_cast<size_t>(tiles_x_);
    const auto changed = [&](int x) {
      return (redraw_[base + static_cast<size_t>(x)] | outside_[base + static_cast<size_t>(x)]) != 0;
    };
    const auto row_end = static_cast<std::ptrdiff_t>(base) + tiles_x_;
    if (std::find(redraw_.begin() + static_cast<std::ptrdiff_t>(base), redraw_.begin() + row_end, std::uint8_t{1}) ==
            redraw_.begin() + row_end &&
        std::find(outside_.begin() + static_cast<std::ptrdiff_t>(base), outside_.begin() + row_end, std::uint8_t{1}) ==
            outside_.begin() + row_end) {
      open.clear();
      continue;
    }
    const int y0 = ty * DAMAGE_TILE;
    const int h = std::min(DAMAGE_TILE, height_ - y0);
    for (int tx = 0; tx < tiles_x_;) {
      if (!changed(tx)) {
        ++tx;
        continue;
      }
      int end = tx + 1;
      for (int probe = end; probe < tiles_x_ && probe - end <= BRIDGE; ++probe) {
        if (changed(probe)) end = probe + 1;
      }
      const Rect run{tx * DAMAGE_TILE, y0, std::min(end * DAMAGE_TILE, width_) - tx * DAMAGE_TILE, h};
      const auto above = std::find_if(open.begin(), open.end(),
                                      [&](size_t i) { return rects[i].x == run.x && rects[i].w == run.w; });
      if (above != open.end()) {
        rects[*above].h += h;
        next.push_back(*above);
      } else {
        rects.push_back(run);
        next.push_back(rects.size() - 1);
      }
      tx = end;
    }
    open.swap(next);
  }
  return rects;
}

Color Canvas::pixel(int x, int y) const {
  begin_direct_access();
  return read_pixel(surface_, x, y);
}

Color read_pixel(const SDL_Surface* surface, int x, int y) {
  if (x < 0 || y < 0 || x >= surface->w || y >= surface->h) {
    throw std::out_of_range("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") lies off the surface");
  }
  const std::uint32_t p = row_pointer(surface, y)[x];
  return {static_cast<std::uint8_t>((p >> 16) & 0xFF), static_cast<std::uint8_t>((p >> 8) & 0xFF),
          static_cast<std::uint8_t>(p & 0xFF)};
}

}  // namespace wz
