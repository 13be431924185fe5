/*
 * Checks Canvas drawing and the app's widgets by reading back exact pixel colours. The Canvas
 * tests draw on a fresh black off-screen Surface and probe only pixels that are fully covered or
 * fully uncovered. The Backdrop and Widgets tests build an AppHarness and draw through its widget
 * calls. They read the harness's pixels, its registered click targets and its state, sometimes
 * after clearing the targets so only the widget under test is counted.
 */
#include "app_support/app_harness.h"
#include "ui/canvas.h"

#include <gtest/gtest.h>

#include <cstring>

namespace wz {
namespace {

using testing::AppHarness;

// BLACK is what Surface's zero fill reads back as and RED is the one ink drawn, so each probe
// expects exactly one of the two.
constexpr Color BLACK{0, 0, 0};
constexpr Color RED{200, 30, 40};

// The canvas is built from ptr.get(), which only works because ptr is declared before canvas and
// so is constructed first.
struct Surface {
  explicit Surface(int w = 120, int h = 120)
      : ptr(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGB888)), canvas(ptr.get()) {
    SDL_FillRect(ptr.get(), nullptr, 0);
  }
  Color at(int x, int y) const { return read_pixel(ptr.get(), x, y); }
  SurfacePtr ptr;
  Canvas canvas;
};

// Exact where a pixel is fully covered or fully uncovered; edges are anti-aliased and not probed.
TEST(Canvas, PrimitivesKeepTheirGeometry) {
  // inked true expects RED at (x, y), false expects BLACK.
  struct Probe {
    int x, y;
    bool inked;
  };
  struct Case {
    const char* name;
    // A plain function pointer, so every draw lambda in the table must capture nothing.
    void (*draw)(Canvas&);
    std::vector<Probe> probes;
  };
  // Rects are x, y, w, h with exclusive ends: {10, 10, 20, 10} covers x 10..29 and y 10..19, so
  // (29, 19) is inked and (30, 10) and (10, 20) are not. A width-3 outline of {10, 10, 40, 30}
  // inks columns 10..12 and 47..49, leaving 13 and 46 clear.
  const Case cases[] = {
      {"filled rectangle", [](Canvas& c) { c.fill_rect({10, 10, 20, 10}, RED); },
       {{10, 10, true}, {29, 19, true}, {30, 10, false}, {9, 10, false}, {10, 20, false}}},
      {"outline lies inside its rectangle", [](Canvas& c) { c.stroke_rect({10, 10, 40, 30}, RED, 3); },
       {{10, 10, true}, {12, 12, true}, {49, 39, true}, {47, 20, true}, {13, 13, false}, {46, 20, false},
        {9, 10, false}, {50, 39, false}, {49, 40, false}}},
      {"rounded outline keeps its straight edges inside", [](Canvas& c) { c.stroke_rect({10, 10, 60, 40}, RED, 2, 10); },
       {{40, 10, true}, {40, 11, true}, {40, 12, false}, {40, 9, false}, {10, 30, true}, {69, 30, true},
        {70, 30, false}, {10, 10, false}}},
      {"filled circle", [](Canvas& c) { c.fill_circle({50, 50}, 10, RED); },
       {{50, 50, true}, {50, 42, true}, {57, 50, true}, {50, 38, false}, {62, 50, false}, {58, 58, false}}},
      {"ring lies inside its radius", [](Canvas& c) { c.stroke_circle({50, 50}, 20, 4, RED); },
       {{68, 50, true}, {50, 32, true}, {32, 50, true}, {64, 50, false}, {50, 50, false}, {71, 50, false}}},
      {"line covers both end pixels", [](Canvas& c) { c.line({10, 80}, {30, 80}, RED); },
       {{10, 80, true}, {30, 80, true}, {20, 80, true}, {31, 80, false}, {9, 80, false}, {20, 79, false}}},
      {"thick line", [](Canvas& c) { c.line({10, 100}, {10, 110}, RED, 3); },
       {{9, 100, true}, {11, 110, true}, {10, 105, true}, {12, 105, false}, {10, 111, false}}},
      {"polygon", [](Canvas& c) {
         // The far edges end half way through column and row 99, which the probes skip by testing
         // 98 and 101.
         const PointF square[] = {{80, 80}, {99.5, 80}, {99.5, 99.5}, {80, 99.5}};
         c.fill_polygon(square, RED);
       },
       {{81, 81, true}, {98, 98, true}, {78, 90, false}, {101, 90, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Surface per case keeps one case's ink out of the next case's probes.
    Surface s;
    c.draw(s.canvas);
    for (const Probe& p : c.probes) EXPECT_EQ(s.at(p.x, p.y), p.inked ? RED : BLACK) << "at " << p.x << ", " << p.y;
  }
}

// Half the shorter side is 16 / 2 = 8 for the 60 x 16 fill and 30 / 2 = 15 for the 30 x 60
// outline, so radii of 100 and 99 must draw the same pixels as 8 and 15.
TEST(Canvas, CornerRadiusIsClampedToHalfTheShorterSide) {
  Surface clamped, exact;
  clamped.canvas.fill_rect({10, 10, 60, 16}, RED, 100);
  exact.canvas.fill_rect({10, 10, 60, 16}, RED, 8);
  clamped.canvas.stroke_rect({10, 50, 30, 60}, RED, 2, 99);
  exact.canvas.stroke_rect({10, 50, 30, 60}, RED, 2, 15);
  // Compares pitch * 120 bytes, the whole buffer, so any difference in either shape fails.
  EXPECT_EQ(std::memcmp(clamped.ptr->pixels, exact.ptr->pixels, static_cast<size_t>(clamped.ptr->pitch) * 120), 0);
  // The ends are semicircles: the corner pixel stays empty, the middle of the end is inked.
  EXPECT_EQ(clamped.at(10, 10), BLACK);
  EXPECT_EQ(clamped.at(40, 10), RED);
  // Row 18 is the middle of the 16-pixel-high fill starting at y 10, so (11, 18) sits at the
  // middle of the left semicircle.
  EXPECT_EQ(clamped.at(11, 18), RED);
}

// On whole pixels it agrees with the whole-pixel line; between them the ink is shared.
TEST(Canvas, SubpixelLineMatchesTheWholePixelLineAndSplitsFractionalRows) {
  // Both the diagonal and the horizontal line must match pixel for pixel at every integer width.
  for (const int width : {1, 2, 3}) {
    SCOPED_TRACE(width);
    Surface whole, fine;
    whole.canvas.line({10, 20}, {90, 70}, RED, width);
    fine.canvas.subpixel_line({10, 20}, {90, 70}, RED, width);
    whole.canvas.line({30, 100}, {100, 100}, RED, width);
    fine.canvas.subpixel_line({30, 100}, {100, 100}, RED, width);
    int differing = 0;
    for (int y = 0; y < 120; ++y) {
      for (int x = 0; x < 120; ++x) differing += whole.at(x, y) != fine.at(x, y);
    }
    EXPECT_EQ(differing, 0);
  }
  Surface s;
  s.canvas.subpixel_line({10, 50.5}, {40, 50.5}, RED, 1.0);
  const Color upper = s.at(20, 50);
  EXPECT_EQ(upper, s.at(20, 51)) << "half a pixel down: two rows share the ink equally";
  // Each of the two rows gets about half of RED's 200 red, so the bounds leave room for rounding.
  EXPECT_GT(upper.r, 60);
  EXPECT_LT(upper.r, 140);
  EXPECT_EQ(s.at(20, 49), BLACK);
  EXPECT_EQ(s.at(20, 52), BLACK);
  // The line ends at x 40, so column 41 stays black.
  EXPECT_EQ(s.at(41, 50), BLACK) << "the end is covered, not passed";
}

// The backdrop copy gives the source's pixels whether the rows are copied directly (same format,
// no blending) or through SDL's blit (another format).
TEST(Canvas, CopyFromReproducesTheSource) {
  for (const Uint32 format : {SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_ARGB8888}) {
    SCOPED_TRACE(SDL_GetPixelFormatName(format));
    SurfacePtr source(SDL_CreateRGBSurfaceWithFormat(0, 120, 120, 32, format));
    // With no blending the copy must replace the RED fill rather than mix with it.
    SDL_SetSurfaceBlendMode(source.get(), SDL_BLENDMODE_NONE);
    // A fixed-seed linear congruential step gives the same noise every run. Bits 8..31 of the
    // state fill RGB and alpha is forced to 0xFF.
    std::uint32_t noise = 12345;
    for (int y = 0; y < 120; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(source->pixels) + y * source->pitch);
      for (int x = 0; x < 120; ++x) {
        noise = noise * 1103515245u + 12345u;
        row[x] = 0xFF000000u | (noise >> 8);
      }
    }
    Surface target;
    // Prefilled with RED, so any pixel copy_from skips shows up as a difference.
    target.canvas.fill_rect({0, 0, 120, 120}, RED);
    target.canvas.copy_from(source.get());
    int differing = 0;
    for (int y = 0; y < 120; ++y) {
      for (int x = 0; x < 120; ++x) differing += target.at(x, y) != read_pixel(source.get(), x, y);
    }
    EXPECT_EQ(differing, 0);
  }
}

TEST(Canvas, RefusesSurfacesItCannotDrawOn) {
  // A 16-bit RGB565 surface must make the Canvas constructor throw invalid_argument.
  SurfacePtr s(SDL_CreateRGBSurfaceWithFormat(0, 4, 4, 16, SDL_PIXELFORMAT_RGB565));
  EXPECT_THROW(Canvas{s.get()}, std::invalid_argument);
}

TEST(Backdrop, GradientRowsAndTheSameDotFieldOnEveryStart) {
  AppHarness first;
  AppHarness second;
  SDL_Surface* a = first->background.get();
  SDL_Surface* b = second->background.get();
  // Asserted first so the memcmp below never reads past the smaller buffer.
  ASSERT_EQ(a->h * a->pitch, b->h * b->pitch);
  EXPECT_EQ(std::memcmp(a->pixels, b->pixels, static_cast<size_t>(a->h) * static_cast<size_t>(a->pitch)), 0);

  int top = 0, bottom = 0, dotted = 0;
  for (int x = 0; x < WIDTH; ++x) {
    top += read_pixel(a, x, 0) == Color{5, 16, 31};
    bottom += read_pixel(a, x, HEIGHT - 1) == Color{8, 27, 48};
  }
  for (int y = 0; y < HEIGHT; ++y) {
    // Both gradient ends have blue at most 48, so a pixel with blue above 60 can only come from a
    // dot.
    for (int x = 0; x < WIDTH; ++x) dotted += read_pixel(a, x, y).b > 60;
  }
  // A handful of the 70 dots may touch the first or last row.
  EXPECT_GT(top, WIDTH - 20);
  EXPECT_GT(bottom, WIDTH - 20);
  // The midpoint of the two end colours is 6.5, 21.5, 39.5, and the expected colour rounds each
  // up.
  EXPECT_EQ(read_pixel(a, 0, 380), (Color{7, 22, 40})) << "row 380 is halfway";
  EXPECT_GT(dotted, 70) << "the dots are drawn";
}

TEST(Backdrop, AmbientWaveStartsAtItsBaseLine) {
  AppHarness h;
  h.now = 0;
  h.frame();
  // sin 0 = 0: lane 0 passes through (0, 105) and lane 5 through (0, 685) at tick 0.
  EXPECT_EQ(h.pixel(0, 105), (Color{11, 55, 68}));
  EXPECT_EQ(h.pixel(0, 685), (Color{11, 55, 68}));
  // Five rows below the base line the wave colour must be absent, so the line is thin there.
  EXPECT_NE(h.pixel(0, 110), (Color{11, 55, 68}));
}

TEST(Widgets, ButtonFacesPerSchemeAndHover) {
  struct Case {
    bool accent, disabled, hovered;
    Color face, border;
    bool registers;
  };
  // Disabled rows share one face and border whatever the accent, and they register no target.
  const Case cases[] = {
      {false, false, false, {13, 39, 64}, {55, 105, 126}, true},
      {false, false, true, {20, 55, 82}, {55, 105, 126}, true},
      {true, false, false, {26, 157, 171}, {55, 224, 232}, true},
      {true, false, true, {36, 190, 198}, {55, 224, 232}, true},
      {false, true, true, {23, 45, 61}, {48, 76, 89}, false},
      {true, true, true, {23, 45, 61}, {48, 76, 89}, false},
  };
  const Rect rect{300, 300, 240, 50};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "accent " << c.accent << " disabled " << c.disabled << " hovered " << c.hovered);
    AppHarness h;
    // (305, 305) lies inside rect, while (5, 5) lies outside it.
    h.mouse = c.hovered ? Point{305, 305} : Point{5, 5};
    // Cleared so the size check counts only the target this button registers.
    h->targets.clear();
    h->button(rect, "BEITRETEN", "join", c.accent, c.disabled);
    // (306, 325) is inside the face past the border. Columns 300 and 301 are the two-pixel border.
    EXPECT_EQ(h.pixel(306, 325), c.face);
    EXPECT_EQ(h.pixel(300, 325), c.border);
    EXPECT_EQ(h.pixel(301, 325), c.border);
    // The rect ends at row 349, so row 352 falls in the shadow and not on the button.
    EXPECT_EQ(h.pixel(320, 352), (Color{3, 15, 26})) << "shadow 4 px below";
    EXPECT_EQ(h->targets.size(), c.registers ? 1u : 0u);
    if (c.registers) {
      EXPECT_EQ(h->targets[0].rect, rect);
    }
  }
}

TEST(Widgets, DisabledButtonCannotBeClicked) {
  AppHarness h;
  h->online_tutorial_seen = true;
  h.frame();
  h->targets.clear();
  h->button({10, 10, 100, 40}, "X", "online", false, true);
  // A left-button release inside the disabled button must leave the state at "menu".
  h->handle_event(WindowEvent::mouse_release(1, {20, 20}));
  EXPECT_EQ(h->state, "menu");
}

// Counts pixels in area whose red exceeds 150, as a test for bright ink such as the caret or text.
int bright_pixels(AppHarness& h, Rect area) {
  int count = 0;
  for (int y = area.y; y < area.y + area.h; ++y) {
    for (int x = area.x; x < area.x + area.w; ++x) count += h.pixel(x, y).r > 150;
  }
  return count;
}

TEST(Widgets, InputBoxCaretBlinksOnlyWhileActive) {
  const Rect box{400, 300, 300, 54};
  const Rect caret_area{box.x + 10, box.y + 6, 30, 42};
  struct Case {
    std::uint32_t ticks;
    bool active;
    bool caret;
  };
  // The caret is on at 0 and 499 ticks, off at 500 and on again at 1000, a 500 ms half-period. An
  // inactive field shows no caret at all.
  for (const Case& c : {Case{0, true, true}, Case{499, true, true}, Case{500, true, false}, Case{1000, true, true},
                        Case{0, false, false}}) {
    SCOPED_TRACE(::testing::Message() << "ticks " << c.ticks << " active " << c.active);
    AppHarness h;
    h.now = c.ticks;
    h.frame();
    h->targets.clear();
    TextInput field("", 5, true);
    field.active = c.active;
    h->input_box(box, field, "Raumcode", "focus_code");
    EXPECT_EQ(bright_pixels(h, caret_area) > 0, c.caret);
    // The left border at mid-height is CYAN only while the field is active.
    EXPECT_EQ(h.pixel(box.x, box.y + 27), c.active ? CYAN : (Color{61, 103, 122}));
    EXPECT_EQ(h.pixel(box.x + 200, box.y + 40), PANEL);
    ASSERT_EQ(h->targets.size(), 1u) << "registered whether active or not";
    EXPECT_EQ(h->targets[0].action, "focus_code");
  }
}

TEST(Widgets, StatusBarOnlyWithText) {
  AppHarness h;
  h.frame();
  const Color without = h.pixel(300, 722);
  EXPECT_NE(without, (Color{8, 34, 54}));
  // Taken before the status is set, so the later size check shows the bar adds no target.
  const size_t screen_targets = h->targets.size();
  h->status = "Raumcode kopiert.";
  h.frame();
  EXPECT_EQ(h.pixel(300, 722), (Color{8, 34, 54}));
  EXPECT_EQ(h.pixel(237, 735), CYAN) << "accent strip";
  EXPECT_EQ(h.pixel(300, 753), (Color{3, 14, 25})) << "shadow 3 px below";
  // The centre of the bar rows is probed for text, since it has no fixed start.
  EXPECT_GT(bright_pixels(h, {540, 725, 100, 20}), 0) << "the text is centred on the bar";
  EXPECT_EQ(h->targets.size(), screen_targets) << "the bar registers no target of its own";
}

TEST(Widgets, TextPlacesTheTightInkBox) {
  AppHarness h;
  h.frame();
  std::vector<Color> before;
  // A snapshot of the top-left 300 x 300, so any pixel that text() changes can be found by
  // comparison.
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 300; ++x) before.push_back(h.pixel(x, y));
  }
  const Rect placed = h->text("Hg", {100, 150}, 40, WHITE);
  EXPECT_EQ(placed.x, 100);
  EXPECT_EQ(placed.y, 150);
  // Tight: ink reaches every edge of the box and nothing lies outside it.
  int left = 0, right = 0, top = 0, bottom = 0, outside = 0;
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 300; ++x) {
      // before is filled row by row, so (x, y) sits at y * 300 + x.
      if (h.pixel(x, y) == before[static_cast<size_t>(y * 300 + x)]) continue;
      outside += !placed.contains({x, y});
      left += x == placed.x;
      right += x == placed.x + placed.w - 1;
      top += y == placed.y;
      bottom += y == placed.y + placed.h - 1;
    }
  }
  EXPECT_EQ(outside, 0);
  EXPECT_GT(left, 0);
  EXPECT_GT(right, 0);
  EXPECT_GT(top, 0);
  EXPECT_GT(bottom, 0);

  // The centred call places the box around the point: its x is 600 - w / 2 and its y is 400 - h /
  // 2.
  const Rect centred = h->text("Hg", {600, 400}, 40, WHITE, false, true);
  EXPECT_EQ(centred.w, placed.w);
  EXPECT_EQ(centred.x, 600 - placed.w / 2);
  EXPECT_EQ(centred.y, 400 - placed.h / 2);
  // An empty string draws nothing and returns a box of width 0.
  EXPECT_EQ(h->text("", {1, 1}).w, 0);
}

}  // namespace
}  // namespace wz
