/*
 * Draws the battle screen from GameApp's state: the player's own fleet and marks on the left, the
 * enemy target board on the right, then shot effects, a turn banner, the hydrophone button with
 * its readiness text and, while a scan result stands, the hydrophone overlay. The enemy board
 * reacts to the pointer only on the player's own turn before a winner is known. draw_effects both
 * paints and prunes the shared effects list, so expired effects leave it only when a frame runs
 * it. The overlay's rings are timed from scan_started on the tick clock and stop after PING_MS.
 */
#include "main/game_app.h"
#include "ui/screens/board_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace wz {

namespace {

constexpr double PI = 3.14159265358979323846;

// An effect whose age exceeds this is dropped on the next frame; an age of exactly 1050 ms still
// draws, at p = 1.
constexpr std::uint32_t EFFECT_MS = 1050;
constexpr std::uint32_t PING_MS = 3200;
// The three overlay rings start 650 ms apart, exactly a third of this cycle, so they stay evenly
// spaced.
constexpr std::uint32_t PING_CYCLE_MS = 1950;

struct Signal {
  const char* label;
  Color color;
};

// Any other signal string falls back to a yellow "PING".
Signal signal_look(const std::string& signal) {
  if (signal == "stark") return {"STARKES ECHO", CORAL};
  if (signal == "schwach") return {"SCHWACHES ECHO", YELLOW};
  if (signal == "stille") return {"STILLE", MUTED};
  return {"PING", YELLOW};
}

// Each channel scaled and truncated, as the animations fade towards the water.
Color faded(Color c, double factor) {
  // Callers pass factors from 0.25 to 1.0, so no channel exceeds its original value; for example
  // CORAL's red 255 × 0.35 = 89.25 truncates to 89.
  return {static_cast<std::uint8_t>(c.r * factor), static_cast<std::uint8_t>(c.g * factor),
          static_cast<std::uint8_t>(c.b * factor)};
}

struct Banner {
  const char* text;
  Color color;
};

}  // namespace

void GameApp::draw_battle() {
  // Looks the number up in players, uses the fallback when it is absent, and upper-cases in full,
  // so ß becomes SS.
  const auto name_of = [this](int number, const char* fallback) {
    const auto it = players.find(number);
    return to_upper_full(it != players.end() ? it->second : std::string(fallback));
  };
  // Player numbers are taken as 1 and 2: any player other than 1 faces player 1.
  const int enemy = player == 1 ? 2 : 1;
  const bool decided = winner.has_value();
  // With no turn recorded this is false, so the enemy board stays inert and the sonar stays
  // disabled.
  const bool my_turn = turn.has_value() && *turn == player;

  glass_panel({45, 132, 485, 512}, true);
  glass_panel({615, 132, 485, 512}, true);
  text("WOGEN ZORN", {40, 28}, 26, WHITE, true);
  text(room_code, {WIDTH - 140, 31}, 18, CYAN, true);
  text(name_of(player, "DU") + " — EIGENE FLOTTE", {78, 158}, 14, MUTED, true);
  text(name_of(enemy, "GEGNER") + " — ZIELGEBIET", {648, 158}, 14, MUTED, true);
  // An empty fleet, since enemy ships are never drawn; show_ships is false for that board as well.
  static const Fleet no_ships;
  draw_board(OWN_BOARD_ORIGIN, fleet, own_marks, true, false);
  draw_board(ENEMY_BOARD_ORIGIN, no_ships, enemy_marks, false, my_turn && !decided);
  draw_effects();

  // A decided game overrides the turn test, so "DEIN ZUG" never shows once a winner exists.
  Banner banner{"GEGNER AM ZUG", YELLOW};
  if (decided) {
    banner = *winner == player ? Banner{"GEWONNEN", CYAN} : Banner{"VERLOREN", CORAL};
  } else if (my_turn) {
    banner = {"DEIN ZUG", CYAN};
  }
  text(banner.text, {WIDTH / 2, 99}, 25, banner.color, true, true);

  // The label still switches to "ABBRECHEN" whenever sonar_mode is on, even while the button is
  // disabled.
  const bool sonar_disabled = sonar_used || !my_turn || shots_fired < 3 || decided;
  button({650, 652, 215, 54}, sonar_mode ? "ABBRECHEN" : "HYDROPHON", "sonar", sonar_mode, sonar_disabled);
  std::string readiness;
  if (sonar_used) {
    readiness = "VERBRAUCHT";
  } else if (shots_fired >= 3) {
    readiness = "BEREIT";
  } else {
    // For example, after one shot this reads "NOCH 2 SCHÜSSE".
    readiness = "NOCH " + std::to_string(3 - shots_fired) + " SCHÜSSE";
  }
  text(readiness, {900, 671}, 12, MUTED, true, true);
  button({950, 652, 150, 44}, "VERLASSEN", "leave");

  if (scan_info) {
    draw_hydrophon_overlay(ENEMY_BOARD_ORIGIN, scan_info->first, scan_info->second);
    // The label text stays after the overlay's rings stop at PING_MS.
    text(std::string("HYDROPHON: ") + signal_look(scan_info->second).label, {756, 621}, 15, YELLOW, true);
  }
}

void GameApp::draw_effects() {
  const std::uint32_t now = ticks();
  std::vector<Effect> survivors;
  survivors.reserve(effects.size());
  for (Effect& effect : effects) {
    // Unsigned differences stay right when the 32-bit tick count wraps around (after 49.7 days).
    const std::uint32_t age = now - effect.started;
    // Skipping here, before the push below, is what removes the effect from the list.
    if (age > EFFECT_MS) continue;
    const double p = static_cast<double>(age) / EFFECT_MS;
    // The ring grows from 10 to 44 pixels; halfway through, at 525 ms, p = 0.5 and the radius is
    // 27.
    const int radius = 10 + static_cast<int>(34 * p);
    const bool hit = effect.kind == "hit";
    // Brightness falls from full at the start to 35 % at the end.
    const Color color = faded(hit ? CORAL : CYAN, 0.35 + 0.65 * (1 - p));
    const Point at = effect.position;
    canvas().stroke_circle(at, radius, 3, color);
    if (hit) {
      for (int k = 0; k < 8; ++k) {
        // Eight rays 45° apart, all turned by p radians, so the star rotates one radian over the
        // effect's life while its rays run from 7–15 out to 17–45 pixels.
        const double a = k * PI / 4 + p;
        const double c = std::cos(a);
        const double s = std::sin(a);
        const double inner = 7 + 10 * p;
        const double outer = 15 + 30 * p;
        canvas().subpixel_line({at.x + c * inner, at.y + s * inner}, {at.x + c * outer, at.y + s * outer}, color, 2);
      }
    } else {
      // A miss gets an inner ring at half the radius, never below 3 pixels.
      canvas().stroke_circle(at, std::max(3, radius / 2), 1, color);
    }
    survivors.push_back(std::move(effect));
  }
  // Replacing the list with the survivors drops every expired effect in one step.
  effects = std::move(survivors);
}

void GameApp::draw_hydrophon_overlay(Point origin, Cell center, const std::string& signal) {
  const Point target = cell_centre(origin, center);
  // A zero scan_started counts as elapsed 0, so the rings draw at their starting phases and the
  // PING_MS cut-off is never reached.
  const std::uint32_t elapsed = scan_started != 0 ? ticks() - scan_started : 0;
  if (elapsed > PING_MS) return;
  const Color color = signal_look(signal).color;
  for (const std::uint32_t offset : {0u, 650u, 1300u}) {
    // At elapsed 1000 the phases are 0.513, 0.846 and 0.179 (2300 mod 1950 = 350), giving radii
    // 95, 147 and 43.
    const double p = static_cast<double>((elapsed + offset) % PING_CYCLE_MS) / PING_CYCLE_MS;
    canvas().stroke_circle(target, 16 + static_cast<int>(155 * p), 2, faded(color, 0.25 + 0.75 * (1 - p)));
  }
  // A fixed ring and crosshair mark the scanned cell under the expanding rings.
  canvas().stroke_circle(target, 9, 2, color);
  canvas().line({target.x - 13, target.y}, {target.x + 13, target.y}, color, 2);
  canvas().line({target.x, target.y - 13}, {target.x, target.y + 13}, color, 2);
}

}  // namespace wz
