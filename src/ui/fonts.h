#pragma once
// Fonts through FreeType: faces found with fontconfig, glyphs rasterised once and kept, so that a
// steady frame opens no file and renders no glyph a second time.

#include "ui/canvas.h"
#include "ui/geometry.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

typedef struct FT_LibraryRec_* FT_Library;
typedef struct FT_FaceRec_* FT_Face;

namespace wz {

// Owns the FreeType library handle; every Font made from it must be destroyed before it.
class FontLibrary {
 public:
  FontLibrary();
  ~FontLibrary();
  FontLibrary(const FontLibrary&) = delete;
  FontLibrary& operator=(const FontLibrary&) = delete;
  FT_Library handle() const { return library_; }

 private:
  FT_Library library_ = nullptr;
};

// The ink box of a string relative to its pen origin on the baseline (y grows downwards).
struct InkBox {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

class Font {
 public:
  // Opens `path` at the em size `pixel_size`; throws std::runtime_error when FreeType cannot.
  Font(const FontLibrary& library, const std::string& path, int pixel_size);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // The tight bounding box of the glyphs' ink; all zero for an empty string or one without ink.
  InkBox measure(std::string_view utf8);
  // Blends the string's glyphs onto the canvas with the ink box's top-left corner at `top_left`.
  void draw(Canvas& canvas, std::string_view utf8, Point top_left, Color color);

  int pixel_size() const { return pixel_size_; }
  // Glyphs rasterised so far (each at most once).
  std::size_t rasterised_glyphs() const { return glyphs_.size(); }
  // Strings laid out so far, and how many layouts are kept now.
  std::uint64_t laid_out() const { return laid_out_; }
  std::size_t kept_layouts() const { return layouts_.size() + older_layouts_.size(); }

 private:
  struct Glyph {
    std::vector<std::uint8_t> coverage;
    int width = 0;
    int height = 0;
    int left = 0;  // from the pen position to the bitmap's left edge
    int top = 0;   // from the baseline up to the bitmap's top edge
    long advance = 0;  // 26.6 fixed point
    unsigned index = 0;
  };
  struct Placed {
    const Glyph* glyph;
    int x;  // bitmap left edge relative to the pen origin
  };

  struct Layout {
    std::vector<Placed> placed;
    InkBox box;
  };
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  using Layouts = std::unordered_map<std::string, Layout, StringHash, std::equal_to<>>;

  const Glyph& glyph(char32_t code_point);
  // A screen sets the same strings frame after frame; each is laid out (glyph lookups, kerning)
  // once and then kept. Strings not set again within two generations of LAYOUT_GENERATION new
  // ones are forgotten, so that changing texts (a name being typed) cannot grow the cache.
  const Layout& layout(std::string_view utf8);
  static constexpr std::size_t LAYOUT_GENERATION = 256;

  FT_Face face_ = nullptr;
  int pixel_size_;
  bool kerning_ = false;
  std::unordered_map<char32_t, Glyph> glyphs_;
  Layouts layouts_;
  Layouts older_layouts_;
  std::uint64_t laid_out_ = 0;
};

// Asks fontconfig for `family` (regular or bold). Returns the file only when the match really is
// that family or a face that fontconfig declares metric-compatible with it (bound "same"), so that
// text widths agree with the layout; any other fallback counts as no value.
std::optional<std::string> find_font_file(std::string_view family, bool bold);

// The face used when no suitable "Arial" is installed; located when the program was built.
std::string default_font_file();

}  // namespace wz
