#include "ui/text_input.h"

#include "util/utf8.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/stringoptions.h>
#include <unicode/unistr.h>

namespace wz {

TextInput::TextInput(std::string initial_value, int max_length, bool upper)
    : value(std::move(initial_value)), limit(max_length), uppercase(upper) {}

namespace {

template <typename Predicate>
bool all_code_points(std::string_view utf8, Predicate predicate) {
  for (size_t pos = 0; pos < utf8.size();) {
    if (!predicate(static_cast<UChar32>(utf8::next(utf8, pos)))) return false;
  }
  return true;
}

}  // namespace

bool is_printable_text(std::string_view utf8) {
  return all_code_points(utf8, [](UChar32 c) {
    if (c == 0x20) return true;
    switch (u_charType(c)) {
      case U_CONTROL_CHAR:
      case U_FORMAT_CHAR:
      case U_SURROGATE:
      case U_PRIVATE_USE_CHAR:
      case U_UNASSIGNED:
      case U_LINE_SEPARATOR:
      case U_PARAGRAPH_SEPARATOR:
      case U_SPACE_SEPARATOR:
        return false;
      default:
        return true;
    }
  });
}

bool is_letters_and_digits(std::string_view utf8) {
  return all_code_points(utf8, [](UChar32 c) {
    return (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0 || u_getNumericValue(c) != U_NO_NUMERIC_VALUE;
  });
}

std::string to_upper_full(std::string_view utf8) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string to_title_runs(std::string_view utf8) {
  const icu::UnicodeString in =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  icu::UnicodeString out;
  icu::UnicodeString run;
  // Each run is mapped as a whole, so context-dependent lower-case forms (a final sigma) come out
  // right; the options stop ICU from looking for word breaks or skipping to a later cased letter.
  const auto flush = [&] {
    if (run.isEmpty()) return;
    run.toTitle(nullptr, icu::Locale::getRoot(), U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_BREAK_ADJUSTMENT);
    out += run;
    run.remove();
  };
  for (int32_t i = 0; i < in.length();) {
    const UChar32 c = in.char32At(i);
    i += U16_LENGTH(c);
    const uint32_t category = U_GET_GC_MASK(c);
    // A combining mark belongs to the letter before it (a decomposed Ü), not to a new run.
    if ((category & U_GC_L_MASK) != 0 || ((category & U_GC_M_MASK) != 0 && !run.isEmpty())) {
      run.append(c);
    } else {
      flush();
      out.append(c);
    }
  }
  flush();
  std::string result;
  out.toUTF8String(result);
  return result;
}

void TextInput::handle(const WindowEvent& event) {
  if (!active || event.kind != WindowEvent::Kind::key_down) return;
  if (event.key == SDLK_BACKSPACE) {
    utf8::pop_back(value);
    return;
  }
  if (event.key == SDLK_RETURN || event.key == SDLK_TAB || event.key == SDLK_ESCAPE) {
    active = false;
    return;
  }
  const std::string& typed = event.text;
  // The limit is tested before upper-casing, so ß can take the code field one past its limit.
  if (typed.empty() || !is_printable_text(typed) || utf8::length(value) >= static_cast<size_t>(limit)) return;
  if (!uppercase) {
    value += typed;
    return;
  }
  const std::string upper = to_upper_full(typed);
  if (is_letters_and_digits(upper)) value += upper;
}

}  // namespace wz
