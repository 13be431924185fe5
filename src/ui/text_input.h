#pragma once
// A one-line text field edited by the keyboard: text is only appended at the end and removed from
// the end. It draws nothing itself.

#include "ui/window_event.h"

#include <string>
#include <string_view>

namespace wz {

class TextInput {
 public:
  TextInput(std::string value, int limit, bool uppercase = false);

  // Acts only on key presses while active: Backspace removes the last character, Return/Tab/Escape
  // end editing, any other key appends the text it typed when that text is printable and the value
  // is still shorter than `limit` characters (upper-cased and letters/digits only when `uppercase`).
  void handle(const WindowEvent& event);

  std::string value;  // UTF-8; lengths count code points
  int limit;
  bool uppercase;
  bool active = false;
};

// Every character printable: no control, format, surrogate, private-use, unassigned, line or
// paragraph separator, and no space separator other than U+0020.
bool is_printable_text(std::string_view utf8);
// Every character a letter or a character with a numeric value.
bool is_letters_and_digits(std::string_view utf8);
// The full Unicode upper-case mapping (ß becomes SS).
std::string to_upper_full(std::string_view utf8);
// Every run of letters begins upper case and goes on lower case ("U-BOOT" becomes "U-Boot"); any
// character that is not a letter (a hyphen, a digit, a blank) ends the run. Full Unicode mappings:
// a run's first letter takes its title-case form (ß becomes Ss, ǆ becomes ǅ).
std::string to_title_runs(std::string_view utf8);

}  // namespace wz
