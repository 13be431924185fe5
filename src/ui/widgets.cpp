/*
 * Immediate-mode drawing helpers for GameApp that paint onto the canvas during a frame. Buttons
 * and input boxes also append a hit target that pairs their rectangle with an action string. Fonts
 * are built lazily and cached by size and weight. text() measures before it draws, so callers can
 * centre on a point and get back the rectangle the ink covers. Button colours come from one scheme
 * function in which disabled overrides both accent and hover.
 */
#include "main/game_app.h"

namespace wz {

namespace {

// The three colours one button state needs.
struct ButtonScheme {
  Color face;
  Color border;
  Color label;
};

constexpr Color NORMAL_BORDER{55, 105, 126};

// Disabled is checked first, so it beats accent. button() also passes hovered as false for a
// disabled button, so that face never brightens. On accent buttons only the face changes with
// hover.
ButtonScheme button_scheme(bool accent, bool hovered, bool disabled) {
  if (disabled) return {{23, 45, 61}, {48, 76, 89}, {78, 104, 114}};
  if (accent) return {hovered ? Color{36, 190, 198} : CYAN_DARK, CYAN, NAVY};
  return {hovered ? PANEL_LIGHT : PANEL, NORMAL_BORDER, WHITE};
}

}  // namespace

// On a miss the font is built once and owned by the map through a unique_ptr. The returned
// reference therefore stays valid when later inserts grow the map.
Font& GameApp::font(int size, bool bold) {
  const auto key = std::make_pair(size, bold);
  if (auto it = fonts.find(key); it != fonts.end()) return *it->second;
  // Indexed by the bool: 0 for the regular face, 1 for the bold one.
  const std::optional<std::string>& path = font_paths[bold];
  // Without the face asked for, the default face serves unstyled, bold or not.
  auto made = std::make_unique<Font>(font_library_, path ? *path : default_font_file(), size);
  return *fonts.emplace(key, std::move(made)).first->second;
}

// With center, position is the middle of the ink box: a 100×20 box asked for at (590, 118) starts
// at (540, 108). Empty text is measured but not drawn, and its box is still returned.
Rect GameApp::text(std::string_view value, Point position, int size, Color color, bool bold, bool center) {
  Font& f = font(size, bold);
  const InkBox box = f.measure(value);
  const Point top_left = center ? Point{position.x - box.width / 2, position.y - box.height / 2} : position;
  if (!value.empty()) f.draw(canvas(), value, top_left, color);
  return {top_left.x, top_left.y, box.width, box.height};
}

void GameApp::glass_panel(Rect rect, bool strong) {
  // The shadow is drawn first, 8 px lower, so the panel covers all of it except a strip below the
  // bottom edge.
  canvas().fill_rect(rect.moved(0, 8), {3, 12, 23}, 20);
  canvas().fill_rect(rect, strong ? Color{8, 31, 51} : Color{9, 35, 56}, 20);
  canvas().stroke_rect(rect, {35, 82, 103}, 1, 20);
  // A highlight one pixel below the top edge, inset 24 px from each side.
  canvas().line({rect.x + 24, rect.y + 1}, {rect.x + rect.w - 24, rect.y + 1}, {55, 131, 148});
}

void GameApp::button(Rect rect, std::string_view label, std::string action, bool accent, bool disabled,
                     int font_size) {
  const bool hovered = !disabled && rect.contains(pointer());
  const ButtonScheme scheme = button_scheme(accent, hovered, disabled);
  canvas().fill_rect(rect.moved(0, 4), {3, 15, 26}, 11);
  canvas().fill_rect(rect, scheme.face, 10);
  canvas().stroke_rect(rect, scheme.border, 2, 10);
  text(label, rect.center(), font_size, scheme.label, true, true);
  // Disabled buttons register no target, so a click on one reaches whatever target lies beneath
  // it, or nothing.
  if (!disabled) targets.push_back({rect, std::move(action)});
}

void GameApp::input_box(Rect rect, const TextInput& field, std::string_view label, std::string action) {
  canvas().fill_rect(rect, PANEL, 9);
  canvas().stroke_rect(rect, field.active ? CYAN : Color{61, 103, 122}, 2, 9);
  if (!label.empty()) text(to_upper_full(label), {rect.x, rect.y - 25}, 13, MUTED, true);
  // Blinks in 500-tick halves: tick 1200 gives 2, which is even, so the caret shows; tick 1600
  // gives 3, so it is hidden.
  const bool caret = field.active && (ticks() / 500) % 2 == 0;
  text(caret ? field.value + "|" : field.value, {rect.x + 16, rect.y + 13}, 21, WHITE);
  // Registered whether or not the field is already active.
  targets.push_back({rect, std::move(action)});
}

void GameApp::title(std::string_view subtitle) {
  static constexpr std::string_view FIRST = "WOGEN";
  static constexpr std::string_view SECOND = "ZORN";
  static constexpr int GAP = 16;
  Font& heading = font(53, true);
  const int w1 = heading.measure(FIRST).width;
  const int w2 = heading.measure(SECOND).width;
  // Centres both words and the gap as one run. With WIDTH 1000, w1 200 and w2 150, start is (1000
  // − 200 − 16 − 150) / 2 = 317.
  const int start = (WIDTH - w1 - GAP - w2) / 2;
  text(FIRST, {start + w1 / 2, 74}, 53, WHITE, true, true);
  text(SECOND, {start + w1 + GAP + w2 / 2, 74}, 53, CYAN, true, true);
  text(subtitle, {590, 118}, 14, MUTED, true, true);
  canvas().line({385, 139}, {795, 139}, {31, 104, 123});
}

void GameApp::draw_status() {
  // Inset 235 px from each side and 42 px above the bottom.
  const Rect bar{235, HEIGHT - 42, WIDTH - 470, 34};
  canvas().fill_rect(bar.moved(0, 3), {3, 14, 25}, 11);
  canvas().fill_rect(bar, {8, 34, 54}, 11);
  canvas().stroke_rect(bar, {35, 91, 109}, 1, 11);
  canvas().fill_rect({bar.x, bar.y, 5, bar.h}, CYAN, 5);
  text(status, bar.center(), 14, WHITE, false, true);
}

}  // namespace wz
