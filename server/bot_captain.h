#pragma once
// The computer opponent's gunnery: what it knows of the enemy sea and where it fires next.
// Pure and deterministic for a given seed, so simulations and tests can replay it.

#include "rules/fleet.h"

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

namespace wz {

class BotCaptain {
 public:
  struct Move {
    bool sonar = false;  // a hydrophone ping centred on `cell` instead of a shot
    Cell cell;
  };

  explicit BotCaptain(std::uint32_t seed);

  // Never a cell fired at before; a ping only once, after 3 shots, while no wounded ship is known.
  Move next_move();
  // The answer to a shot of ours: "sunk_cells" as the server sent it (empty when nothing sank).
  void record_shot(Cell target, bool hit, const std::vector<Cell>& sunk_cells);
  void record_echo(Cell center, std::string_view signal);

  int shots() const { return shots_; }
  bool sonar_used() const { return sonar_used_; }

 private:
  enum class Known : unsigned char { unknown, miss, hit, sunk, empty };
  static constexpr int N = BOARD_SIZE;

  Known& at(Cell c) { return known_[static_cast<size_t>(c.y * N + c.x)]; }
  Known at(Cell c) const { return known_[static_cast<size_t>(c.y * N + c.x)]; }
  bool has_open_hit() const;
  void mark_empty(Cell c);
  std::array<double, N * N> heat() const;
  Cell best_ping_center(const std::array<double, N * N>& heat) const;

  std::array<Known, N * N> known_{};
  std::array<bool, N * N> fired_{};
  std::vector<int> afloat_;  // lengths of the ships not yet sunk
  int shots_ = 0;
  bool sonar_used_ = false;
  // Where the echo said a floating ship must be, until a hit there confirms it.
  std::vector<Cell> hint_;
  std::mt19937 random_;
};

}  // namespace wz
