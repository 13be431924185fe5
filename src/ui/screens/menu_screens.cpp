/*
 * Draws the main menu and the rules screen. Each button carries an action string such as "online",
 * "rules", "quit" or "back". The rules screen lays out the fixed RULES table as numbered rows
 * inside a glass panel.
 */
#include "main/game_app.h"

#include <array>
#include <string_view>

namespace wz {

void GameApp::draw_menu() {
  title();
  text("ONLINE COMMAND", {590, 164}, 12, CYAN, true, true);
  draw_radar({590, 286}, 115);
  // The final true marks this as the highlighted main button.
  button({410, 438, 360, 62}, "ONLINE SPIELEN", "online", true);
  button({410, 518, 174, 54}, "REGELN", "rules");
  button({596, 518, 174, 54}, "BEENDEN", "quit");
  text("Ein Raum. Ein Code. Zwei Kapitäne.", {590, 625}, 18, MUTED, false, true);
}

namespace {

struct RuleItem {
  std::string_view number;
  std::string_view heading;
  std::string_view description;
};

// The four rows fit the 450-pixel panel at a 105-pixel step; the last badge is centred at y 525
// and ends at 555.
constexpr std::array<RuleItem, 4> RULES = {{
    {"01", "EIGENE FLOTTE", "Platziere und drehe alle fünf Schiffe selbst. Sie dürfen sich nicht berühren."},
    {"02", "TREFFERKETTE", "Ein Treffer hält dich am Zug. Ein Fehlschuss übergibt das Kommando."},
    {"03", "HYDROPHON", "Nach drei Schüssen einmal nutzbar: starkes, schwaches oder kein Echo. Kostet den Zug."},
    {"04", "RAUMCODE", "Erstelle einen Raum, teile den fünfstelligen Code und legt direkt los."},
}};

}  // namespace

void GameApp::draw_rules() {
  title("EINSATZREGELN");
  glass_panel({195, 155, 790, 450}, true);
  for (int i = 0; i < static_cast<int>(RULES.size()); ++i) {
    const RuleItem& rule = RULES[static_cast<size_t>(i)];
    const int y = 180 + 105 * i;
    // Each row gets a round badge with its number centred in it, then a heading and a description
    // to its right.
    canvas().fill_circle({250, y + 30}, 30, PANEL_LIGHT);
    text(rule.number, {250, y + 30}, 16, CYAN, true, true);
    text(rule.heading, {305, y + 8}, 18, WHITE, true);
    text(rule.description, {305, y + 38}, 16, MUTED);
  }
  button({490, 625, 200, 48}, "ZURÜCK", "back");
}

}  // namespace wz
