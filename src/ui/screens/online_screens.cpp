/*
 * Draws the tutorial cards, the lobby form with its name and code input boxes, and the room-ready
 * screen with the spaced-out room code, a copy button and the loader animation. spaced_room_code
 * walks the code one UTF-8 code point at a time, so a multi-byte character stays whole. Every
 * button and input box carries an action string such as "tutorial_done", "create", "join",
 * "focus_name" or "copy".
 */
#include "main/game_app.h"
#include "ui/screens/room_code.h"
#include "util/utf8.h"

#include <array>
#include <string_view>

namespace wz {

namespace {

struct TutorialCard {
  std::string_view number;
  std::string_view heading;
  std::array<std::string_view, 3> lines;
};

// Three cards, each with exactly three lines, drawn side by side.
constexpr std::array<TutorialCard, 3> CARDS = {{
    {"01", "RAUMCODE", {"Raum erstellen oder einen", "fünfstelligen Code eingeben.", "Dann wartet ihr zu zweit."}},
    {"02",
     "FLOTTE PLATZIEREN",
     {"Jedes Schiff selbst wählen,", "drehen und auf dein Meer setzen.", "Schiffe dürfen sich nicht berühren."}},
    {"03",
     "HYDROPHON",
     {"Nach drei Schüssen einmal nutzbar.", "Stark, schwach oder Stille —", "keine Richtung und keine genaue Zahl."}},
}};

constexpr Color CARD_FACE{10, 35, 56};
constexpr Color CARD_EDGE{37, 88, 106};
constexpr Color CODE_FRAME_FACE{8, 33, 53};

}  // namespace

std::string spaced_room_code(std::string_view code) {
  std::string spaced;
  // utf8::next moves pos past one code point each time; an empty code yields an empty string.
  for (std::size_t pos = 0; pos < code.size();) {
    // The separator goes before every character except the first, so no blanks end up at either
    // end.
    if (!spaced.empty()) spaced += "  ";
    utf8::append(spaced, utf8::next(code, pos));
  }
  return spaced;
}

void GameApp::draw_tutorial() {
  title("DEIN ERSTES ONLINE-DUELL");
  glass_panel({95, 155, 990, 485}, true);
  for (int i = 0; i < static_cast<int>(CARDS.size()); ++i) {
    const TutorialCard& card = CARDS[static_cast<size_t>(i)];
    // Cards are 295 pixels wide and start 315 apart (125, 440, 755), so they leave 20-pixel gaps
    // and the last ends at 1050, inside the panel.
    const Rect face{125 + 315 * i, 205, 295, 280};
    // The card's middle: 147, half of 295 rounded down.
    const int cx = face.x + 147;
    canvas().fill_rect(face, CARD_FACE, 16);
    canvas().stroke_rect(face, CARD_EDGE, 1, 16);
    canvas().fill_circle({cx, face.y + 54}, 31, PANEL_LIGHT);
    text(card.number, {cx, face.y + 54}, 16, CYAN, true, true);
    text(card.heading, {cx, face.y + 105}, 17, WHITE, true, true);
    for (int j = 0; j < static_cast<int>(card.lines.size()); ++j) {
      // Card lines sit 29 pixels apart, starting 150 below the card's top.
      text(card.lines[static_cast<size_t>(j)], {cx, face.y + 150 + 29 * j}, 14, MUTED, false, true);
    }
  }
  text("Ein Treffer hält dich am Zug. Hydrophon und Fehlschuss übergeben den Zug.", {590, 525}, 15, YELLOW, false,
       true);
  button({390, 565, 260, 50}, "VERSTANDEN", "tutorial_done", true);
  button({670, 565, 150, 50}, "ZURÜCK", "back");
}

void GameApp::draw_online() {
  title("ONLINE-LOBBY");
  glass_panel({315, 165, 550, 430}, true);
  text("DEIN KAPITÄNSNAME", {590, 204}, 14, MUTED, true, true);
  // The name box has an empty placeholder; the code box below shows "RAUMCODE".
  input_box({405, 232, 370, 54}, name_input, "", "focus_name");
  button({405, 316, 370, 56}, "NEUEN RAUM ERSTELLEN", "create", true);
  text("— ODER —", {590, 400}, 13, MUTED, true, true);
  input_box({405, 435, 180, 54}, code_input, "RAUMCODE", "focus_code");
  button({597, 435, 178, 54}, "BEITRETEN", "join");
  button({475, 526, 230, 44}, "ZURÜCK", "back");
}

void GameApp::draw_lobby() {
  title("RAUM BEREIT");
  glass_panel({325, 170, 530, 450}, true);
  text("DEIN RAUMCODE", {590, 205}, 15, MUTED, true, true);
  const Rect frame{365, 238, 450, 120};
  canvas().fill_rect(frame, CODE_FRAME_FACE, 16);
  canvas().stroke_rect(frame, CYAN, 2, 16);
  // The frame's centre is (590, 298), and the spaced code is centred on it.
  text(spaced_room_code(room_code), frame.center(), 52, WHITE, true, true);
  button({450, 385, 280, 50}, "CODE KOPIEREN", "copy", true);
  draw_loader({590, 498});
  text("Schicke den Code an deinen Mitspieler.", {590, 556}, 18, MUTED, false, true);
  button({490, 610, 200, 44}, "RAUM VERLASSEN", "leave");
}

}  // namespace wz
