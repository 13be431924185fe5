#pragma once
// Minimal UTF-8 decoding shared by the text field, the text renderer and the message writer.
// Header-only and dependency-free so that every layer may use it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wz::utf8 {

inline constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes the code point at `pos` and advances `pos`. Malformed input (bad lead or continuation
// bytes, overlong forms, surrogates, values beyond U+10FFFF, truncation) yields REPLACEMENT and
// consumes one byte, so decoding always makes progress.
inline char32_t next(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int extra = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    ++pos;
    return REPLACEMENT;
  }
  if (pos + static_cast<std::size_t>(extra) >= s.size()) {
    ++pos;
    return REPLACEMENT;
  }
  for (int i = 1; i <= extra; ++i) {
    const std::uint8_t b = byte(pos + static_cast<std::size_t>(i));
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return REPLACEMENT;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return REPLACEMENT;
  }
  pos += static_cast<std::size_t>(extra) + 1;
  return cp;
}

inline bool is_valid(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t before = pos;
    const char32_t cp = next(s, pos);
    // A literal U+FFFD is encoded in three bytes; a decoding failure consumes one.
    if (cp == REPLACEMENT && pos - before == 1) return false;
  }
  return true;
}

inline std::size_t length(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < s.size(); ++count) next(s, pos);
  return count;
}

inline void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Removes the last code point of valid UTF-8 text; empty text stays empty.
inline void pop_back(std::string& s) {
  while (!s.empty()) {
    const auto b = static_cast<std::uint8_t>(s.back());
    s.pop_back();
    if ((b & 0xC0) != 0x80) return;
  }
}

}  // namespace wz::utf8
