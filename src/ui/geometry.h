#pragma once
// Window-pixel geometry shared by the drawing layer, the widgets and the click routing.

#include <compare>
#include <cstdint>

namespace wz {

struct Point {
  int x = 0;
  int y = 0;
  auto operator<=>(const Point&) const = default;
};

struct Rect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  auto operator<=>(const Rect&) const = default;

  // Half-open on both axes: the right and bottom edges belong to the neighbour.
  bool contains(Point p) const { return x <= p.x && p.x < x + w && y <= p.y && p.y < y + h; }
  Point center() const { return {x + w / 2, y + h / 2}; }
  Rect moved(int dx, int dy) const { return {x + dx, y + dy, w, h}; }
};

struct Color {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  auto operator<=>(const Color&) const = default;
};

}  // namespace wz
