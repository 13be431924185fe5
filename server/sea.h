#pragma once
// One player's fleet as the opponent fires at it: shots, hits, sunk ships and the hydrophone's echo.
// Pure game logic shared by the rooms and by the computer opponent's simulations.

#include "rules/fleet.h"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace wz {

inline constexpr std::string_view ECHO_STRONG = "stark";
inline constexpr std::string_view ECHO_WEAK = "schwach";
inline constexpr std::string_view ECHO_SILENT = "stille";

struct ShotOutcome {
  bool hit = false;
  // The ship that this shot sank, as its index in the fleet.
  std::optional<size_t> sunk_ship;
  bool fleet_sunk = false;
};

class Sea {
 public:
  // `fleet` must be valid (is_valid_fleet); the sea does not check it again.
  explicit Sea(Fleet fleet);

  const Fleet& fleet() const { return fleet_; }
  bool fired_at(Cell c) const { return shots_[index(c)]; }
  bool is_sunk(size_t ship) const { return hits_[ship] == fleet_[ship].size(); }
  bool all_sunk() const;

  // `target` must be on the sea and not fired at before.
  ShotOutcome fire(Cell target);

  // The echo rule: "stark" when a cell of a ship not yet sunk lies in the 3 x 3 block around
  // `center`, "schwach" when one lies in the 5 x 5 block, "stille" otherwise. Cells already hit
  // still count while their ship floats; the blocks are cut at the edges of the sea.
  std::string_view echo(Cell center) const;

 private:
  static size_t index(Cell c) { return static_cast<size_t>(c.y * BOARD_SIZE + c.x); }

  Fleet fleet_;
  // Ship index + 1 per cell, 0 for open water.
  std::array<unsigned char, BOARD_SIZE * BOARD_SIZE> owner_{};
  std::array<bool, BOARD_SIZE * BOARD_SIZE> shots_{};
  std::vector<size_t> hits_;
};

}  // namespace wz
