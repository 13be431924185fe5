/*
 * Tests how a text field edits its value from key presses and how raw SDL events become window
 * events. A table of cases starts a field with a value, a character limit and an uppercase flag,
 * feeds it presses carrying their typed text through handle, and checks the final value and
 * whether the field is still active. Further tests show that an inactive field and non-key events
 * change nothing, and that translate_events joins each fresh key press to the text event after it
 * while dropping held-key repeats.
 */
#include "ui/text_input.h"

#include <gtest/gtest.h>

#include <vector>

namespace wz {
namespace {

// One key press and the text SDL typed with it; an empty text stands for a key that types nothing.
struct Press {
  SDL_Keycode key;
  const char* text;
};

// The limit counts characters, not bytes; uppercase marks a code field, which in the table also
// refuses spaces and signs.
struct Case {
  const char* name;
  std::string start;
  int limit;
  bool uppercase;
  std::vector<Press> presses;
  std::string expected;
  bool still_active;
};

TEST(TextInput, EditingTable) {
  const std::string eighteen = "Kapitän Blaubär 12";  // 18 characters, 20 bytes
  // In the sharp s row, ABCD holds 4 of 5 characters, so ß passes the limit check, then
  // upper-casing turns it into SS and the value ends at six characters.
  const Case cases[] = {
      {"umlauts and spaces in the name", "Kapitän", 18, false, {{SDLK_SPACE, " "}, {SDLK_a, "ä"}, {SDLK_PERIOD, "!"}},
       "Kapitän ä!", true},
      {"name limit counts characters", eighteen, 18, false, {{SDLK_x, "x"}}, eighteen, true},
      {"backspace at the limit", eighteen, 18, false, {{SDLK_BACKSPACE, ""}}, "Kapitän Blaubär 1", true},
      {"backspace removes the last character", "Bär", 18, false, {{SDLK_BACKSPACE, ""}}, "Bä", true},
      {"backspace on empty", "", 5, true, {{SDLK_BACKSPACE, ""}}, "", true},
      {"code upper-cases", "", 5, true, {{SDLK_a, "a"}, {SDLK_a, "ä"}, {SDLK_7, "7"}}, "AÄ7", true},
      {"code ignores signs", "AB", 5, true, {{SDLK_SPACE, " "}, {SDLK_MINUS, "-"}, {SDLK_PERIOD, "."}}, "AB", true},
      {"code limit", "ABCDE", 5, true, {{SDLK_f, "f"}}, "ABCDE", true},
      {"sharp s passes the limit test before it doubles", "ABCD", 5, true, {{SDLK_s, "ß"}}, "ABCDSS", true},
      {"return ends editing", "AB", 5, true, {{SDLK_RETURN, "\r"}, {SDLK_c, "c"}}, "AB", false},
      {"tab ends editing", "AB", 5, true, {{SDLK_TAB, "\t"}}, "AB", false},
      {"escape ends editing", "AB", 5, true, {{SDLK_ESCAPE, ""}}, "AB", false},
      {"keypad enter is just a key", "AB", 5, true, {{SDLK_KP_ENTER, ""}}, "AB", true},
      {"keys that type nothing", "Kapitän", 18, false,
       {{SDLK_LEFT, ""}, {SDLK_F5, ""}, {SDLK_DELETE, ""}, {SDLK_LCTRL, ""}, {SDLK_v, ""}}, "Kapitän", true},
      {"control and format characters are not printable", "A", 18, false,
       {{SDLK_UNKNOWN, "\x7f"}, {SDLK_UNKNOWN, "\xe2\x80\x8b"}, {SDLK_UNKNOWN, "\xc2\xa0"}, {SDLK_UNKNOWN, "\xee\x80\x80"}},
       "A", true},
      {"a multi-character press appends whole", "", 18, false, {{SDLK_UNKNOWN, "ab"}}, "ab", true},
      {"digits of other scripts count as digits", "", 5, true, {{SDLK_UNKNOWN, "\xd9\xa3"}}, "\xd9\xa3", true},
  };
  // Each row gets a fresh field, so no value or active flag carries over between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextInput field(c.start, c.limit, c.uppercase);
    // A new field starts inactive and would ignore every press.
    field.active = true;
    for (const Press& p : c.presses) field.handle(WindowEvent::key_press(p.key, p.text));
    EXPECT_EQ(field.value, c.expected);
    EXPECT_EQ(field.active, c.still_active);
  }
}

TEST(TextInput, InactiveFieldsAndOtherEventsChangeNothing) {
  TextInput field("Kapitän", 18);
  EXPECT_FALSE(field.active);
  field.handle(WindowEvent::key_press(SDLK_a, "a"));
  field.handle(WindowEvent::key_press(SDLK_BACKSPACE));
  EXPECT_EQ(field.value, "Kapitän");
  field.active = true;
  // With the field active, a mouse release and a quit still leave the value and the active flag
  // untouched.
  field.handle(WindowEvent::mouse_release(1, {1, 1}));
  field.handle(WindowEvent::quit());
  EXPECT_EQ(field.value, "Kapitän");
  EXPECT_TRUE(field.active);
}

// SDL delivers the typed text in its own event after the key press; a held key repeats presses.
TEST(WindowEvents, KeyPressesCarryTheirOwnTextAndHeldKeysActOnce) {
  // A repeat of 0 marks a fresh press, 1 an automatic repeat of a held key.
  const auto key = [](SDL_Keycode sym, Uint8 repeat) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = sym;
    e.key.repeat = repeat;
    return e;
  };
  const auto typed = [](const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // SDL_strlcpy cuts the text to the event's fixed buffer and always terminates it.
    SDL_strlcpy(e.text.text, text, sizeof(e.text.text));
    return e;
  };
  SDL_Event release{};
  release.type = SDL_MOUSEBUTTONUP;
  release.button.button = 3;
  release.button.x = 7;
  release.button.y = 9;

  const std::vector<WindowEvent> events = translate_events(
      {key(SDLK_a, 0), typed("ä"), key(SDLK_a, 1), typed("ä"), key(SDLK_LEFT, 0), typed("stray"), release,
       key(SDLK_BACKSPACE, 0), key(SDLK_BACKSPACE, 1)});
  // Nine SDL events shrink to four: the repeated a and its ä vanish, and so do the repeated
  // Backspace presses.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].key, SDLK_a);
  EXPECT_EQ(events[0].text, "ä");
  EXPECT_EQ(events[1].key, SDLK_LEFT);
  EXPECT_EQ(events[1].text, "stray") << "text right after a press belongs to that press";
  EXPECT_EQ(events[2].kind, WindowEvent::Kind::mouse_up);
  EXPECT_EQ(events[2].button, 3);
  EXPECT_EQ(events[2].position, (Point{7, 9}));
  EXPECT_EQ(events[3].key, SDLK_BACKSPACE);
  EXPECT_EQ(events[3].text, "");

  TextInput field("Bär", 18);
  field.active = true;
  // One fresh and two repeated Backspace presses reach the field as a single press, so Bär loses
  // only its last character.
  for (const WindowEvent& e : translate_events({key(SDLK_BACKSPACE, 0), key(SDLK_BACKSPACE, 1), key(SDLK_BACKSPACE, 1)})) {
    field.handle(e);
  }
  EXPECT_EQ(field.value, "Bä") << "holding Backspace removes one character";
}

}  // namespace
}  // namespace wz
