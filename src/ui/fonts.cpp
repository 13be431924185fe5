/*
 * Turns UTF-8 strings into glyph coverage masks blended onto a Canvas, and asks fontconfig for
 * font files. A Font opens its face through a FontLibrary's handle, rasterises each code point
 * once into glyphs_, and lays out each string once into a layout whose entries point at those
 * cached glyphs. measure and draw both go through layout, so measuring a string and then drawing
 * it shares one layout. find_font_file stands apart: it resolves a family name to a file and
 * rejects any match outside the requested family and its strongly bound aliases.
 */
#include "ui/fonts.h"

#include "util/utf8.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>
#include <stdexcept>

namespace wz {

FontLibrary::FontLibrary() {
  if (FT_Init_FreeType(&library_) != 0) throw std::runtime_error("FreeType konnte nicht gestartet werden");
}

FontLibrary::~FontLibrary() { FT_Done_FreeType(library_); }

Font::Font(const FontLibrary& library, const std::string& path, int pixel_size) : pixel_size_(pixel_size) {
  if (FT_New_Face(library.handle(), path.c_str(), 0, &face_) != 0) {
    throw std::runtime_error("Schriftdatei nicht lesbar: " + path);
  }
  // A size of zero or less is asked for as 1 pixel. The face is freed here because the destructor
  // does not run when the constructor throws.
  if (FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(std::max(pixel_size, 1))) != 0) {
    FT_Done_Face(face_);
    throw std::runtime_error("Schriftgröße nicht verfügbar: " + path);
  }
  kerning_ = FT_HAS_KERNING(face_);
}

Font::~Font() { FT_Done_Face(face_); }

const Font::Glyph& Font::glyph(char32_t code_point) {
  if (auto it = glyphs_.find(code_point); it != glyphs_.end()) return it->second;
  Glyph g;
  g.index = FT_Get_Char_Index(face_, code_point);
  // When loading or rendering fails, the glyph stays empty (no ink, no advance) but is still
  // cached, so it is never retried and draws as nothing.
  if (FT_Load_Glyph(face_, g.index, FT_LOAD_DEFAULT) == 0 &&
      FT_Render_Glyph(face_->glyph, FT_RENDER_MODE_NORMAL) == 0) {
    const FT_Bitmap& bitmap = face_->glyph->bitmap;
    g.width = static_cast<int>(bitmap.width);
    g.height = static_cast<int>(bitmap.rows);
    g.left = face_->glyph->bitmap_left;
    g.top = face_->glyph->bitmap_top;
    g.advance = face_->glyph->advance.x;
    g.coverage.resize(static_cast<size_t>(g.width) * static_cast<size_t>(g.height));
    for (int row = 0; row < g.height; ++row) {
      std::memcpy(g.coverage.data() + static_cast<size_t>(row) * static_cast<size_t>(g.width),
                  bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch, static_cast<size_t>(g.width));
    }
  }
  // References to unordered_map elements survive rehashing, which is what lets layouts keep
  // pointers to glyphs.
  return glyphs_.emplace(code_point, std::move(g)).first->second;
}

const Font::Layout& Font::layout(std::string_view utf8) {
  if (const auto it = layouts_.find(utf8); it != layouts_.end()) return it->second;
  // Two generations: once the current map holds LAYOUT_GENERATION strings, it becomes the older
  // one and the previous older one is dropped.
  if (layouts_.size() >= LAYOUT_GENERATION) {
    older_layouts_ = std::move(layouts_);
    layouts_.clear();
  }
  // A string found in the older generation has its node moved into the current one without copying
  // the layout.
  if (const auto it = older_layouts_.find(utf8); it != older_layouts_.end()) {
    auto node = older_layouts_.extract(it);
    return layouts_.insert(std::move(node)).position->second;
  }
  ++laid_out_;
  Layout made;
  long pen = 0;  // 26.6
  unsigned previous = 0;
  int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
  for (size_t pos = 0; pos < utf8.size();) {
    const Glyph& g = glyph(utf8::next(utf8, pos));
    if (kerning_ && previous != 0 && g.index != 0) {
      FT_Vector delta{};
      if (FT_Get_Kerning(face_, previous, g.index, FT_KERNING_DEFAULT, &delta) == 0) pen += delta.x;
    }
    // Rounds the 26.6 pen to the nearest pixel: pen 100 (1.5625 px) gives (100 + 32) >> 6 = 2.
    const int x = static_cast<int>((pen + 32) >> 6) + g.left;
    // Glyphs are kept for the font's life, so the layout may point at them.
    made.placed.push_back({&g, x});
    if (g.width > 0 && g.height > 0) {
      x0 = std::min(x0, x);
      x1 = std::max(x1, x + g.width);
      // Heights are kept y-down from the baseline, so a glyph with top 10 reaches y = -10.
      y0 = std::min(y0, -g.top);
      y1 = std::max(y1, -g.top + g.height);
    }
    pen += g.advance;
    previous = g.index;
  }
  // With no inked glyph, x0 is still INT_MAX and the box stays all zero.
  made.box = x0 == INT_MAX ? InkBox{} : InkBox{x0, y0, x1 - x0, y1 - y0};
  return layouts_.emplace(std::string(utf8), std::move(made)).first->second;
}

InkBox Font::measure(std::string_view utf8) { return layout(utf8).box; }

void Font::draw(Canvas& canvas, std::string_view utf8, Point top_left, Color color) {
  const Layout& laid = layout(utf8);
  // Shifts the pen origin so the ink box's corner lands on top_left: box left 1 and top -10 with
  // top_left (5, 20) give origin (4, 30).
  const int origin_x = top_left.x - laid.box.left;
  const int origin_y = top_left.y - laid.box.top;
  for (const Placed& p : laid.placed) {
    const Glyph& g = *p.glyph;
    if (g.width == 0 || g.height == 0) continue;
    canvas.blend_mask(origin_x + p.x, origin_y - g.top, g.coverage.data(), g.width, g.height, g.width, color);
  }
}

std::optional<std::string> find_font_file(std::string_view family, bool bold) {
  const std::string family_name(family);
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return std::nullopt;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family_name.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);

  // The families fontconfig treats as the requested one itself: the name as asked, followed by the
  // aliases its configuration binds "same" (the metric-compatible substitutes), which inherit the
  // request's strong binding. The first weakly bound family starts the generic fallbacks.
  std::set<std::string> acceptable{family_name};
  FcValue value;
  FcValueBinding binding;
  // Family values come in order of preference; strongly bound ones precede the first weak one,
  // where collection stops.
  for (int i = 0; FcPatternGetWithBinding(pattern, FC_FAMILY, i, &value, &binding) == FcResultMatch; ++i) {
    if (binding == FcValueBindingWeak) break;
    if (value.type == FcTypeString) acceptable.insert(reinterpret_cast<const char*>(value.u.s));
  }

  std::optional<std::string> result;
  FcResult match_result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &match_result);
  if (match != nullptr && match_result == FcResultMatch) {
    FcChar8* matched_family = nullptr;
    FcChar8* file = nullptr;
    int weight = 0;
    const bool has_family = FcPatternGetString(match, FC_FAMILY, 0, &matched_family) == FcResultMatch;
    const bool has_file = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch;
    FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
    // A regular face offered for a bold request would be synthesised bold; that is not the face asked for.
    const bool weight_fits = !bold || weight >= FC_WEIGHT_DEMIBOLD;
    if (has_family && has_file && weight_fits &&
        acceptable.count(reinterpret_cast<const char*>(matched_family)) != 0) {
      result = reinterpret_cast<const char*>(file);
    }
  }
  if (match != nullptr) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return result;
}

// The path comes from a macro fixed at build time.
std::string default_font_file() { return WOGENZORN_DEFAULT_FONT; }

}  // namespace wz
