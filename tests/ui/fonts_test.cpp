#include "app_support/app_harness.h"
#include "ui/fonts.h"

#include <gtest/gtest.h>

namespace wz {
namespace {

using testing::AppHarness;

TEST(Fonts, ArialLookupTakesOnlyArialOrAMetricCompatibleFace) {
  // fonts-liberation2 is installed with the game: fontconfig declares Liberation Sans
  // metric-compatible with Arial.
  for (bool bold : {false, true}) {
    const auto path = find_font_file("Arial", bold);
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(path->find(bold ? "Bold" : "Regular") != std::string::npos) << *path;
  }
  // A family nobody declares compatible gets no value, not fontconfig's generic fallback.
  EXPECT_FALSE(find_font_file("Wogen Zorn Phantasieschrift", false).has_value());
}

TEST(Fonts, CacheIsKeyedBySizeAndBoldAndSteadyFramesRasteriseNothingNew) {
  AppHarness h;
  Font& regular = h->font(21);
  EXPECT_EQ(&regular, &h->font(21, false));
  EXPECT_NE(&regular, &h->font(21, true));
  EXPECT_NE(&regular, &h->font(22));
  h->status = "Verbinde mit dem Flottenserver …";
  h.frame();
  const auto fonts_after_first = h->fonts.size();
  std::size_t glyphs = 0;
  for (const auto& [key, font] : h->fonts) glyphs += font->rasterised_glyphs();
  h.now = 777;
  h.frame();
  std::size_t glyphs_again = 0;
  for (const auto& [key, font] : h->fonts) glyphs_again += font->rasterised_glyphs();
  EXPECT_EQ(h->fonts.size(), fonts_after_first);
  EXPECT_EQ(glyphs_again, glyphs);
}

// A string set every frame is laid out once, however many other strings come and go; strings that
// stop coming are forgotten, and a kept layout measures and draws exactly as a fresh one.
TEST(Fonts, LayoutsOfRecurringStringsAreKeptAndTheRestForgotten) {
  AppHarness h;
  Font& f = h->font(17);
  const InkBox fresh = f.measure("Kapitän Roß");
  const std::uint64_t before = f.laid_out();
  for (int i = 0; i < 3000; ++i) {
    EXPECT_EQ(f.measure("Kapitän Roß").width, fresh.width);
    f.measure("Raum " + std::to_string(i));
  }
  EXPECT_EQ(f.laid_out(), before + 3000);
  EXPECT_LE(f.kept_layouts(), 512u);
  const InkBox kept = f.measure("Kapitän Roß");
  EXPECT_EQ(kept.left, fresh.left);
  EXPECT_EQ(kept.top, fresh.top);
  EXPECT_EQ(kept.height, fresh.height);
}

TEST(Fonts, MissingArialFallsBackToTheDefaultFaceForEverySize) {
  AppHarness h;
  h->fonts.clear();
  h->font_paths[false] = std::nullopt;
  h->font_paths[true] = std::nullopt;
  h->status = "Kein Spielserver erreichbar.";
  h.frame();
  EXPECT_GT(h->text("ÄÖÜ ß", {10, 10}, 30, WHITE, true).w, 0);
}

}  // namespace
}  // namespace wz
