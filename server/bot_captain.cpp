#include "bot_captain.h"

#include <algorithm>
#include <cstdlib>

namespace wz {

namespace {

constexpr int SHOTS_BEFORE_SONAR = 3;
// A ping is worth a turn only while much of the sea is still unexplored.
constexpr int MIN_UNKNOWN_FOR_PING = 45;
constexpr double HINT_WEIGHT = 4.0;

bool on_board(int x, int y) { return x >= 0 && x < BOARD_SIZE && y >= 0 && y < BOARD_SIZE; }

}  // namespace

BotCaptain::BotCaptain(std::uint32_t seed) : afloat_(FLEET.begin(), FLEET.end()), random_(seed) {}

bool BotCaptain::has_open_hit() const {
  return std::find(known_.begin(), known_.end(), Known::hit) != known_.end();
}

void BotCaptain::mark_empty(Cell c) {
  if (on_sea(c) && at(c) == Known::unknown) at(c) = Known::empty;
}

void BotCaptain::record_shot(Cell target, bool hit, const std::vector<Cell>& sunk_cells) {
  if (!on_sea(target)) return;
  fired_[static_cast<size_t>(target.y * N + target.x)] = true;
  ++shots_;
  at(target) = hit ? Known::hit : Known::miss;
  if (hit) {
    // Ships are straight and never touch, so no ship can lie diagonally next to a hit.
    for (int dx : {-1, 1}) {
      for (int dy : {-1, 1}) mark_empty({target.x + dx, target.y + dy});
    }
    // A hit inside the hinted area explains the echo.
    if (std::find(hint_.begin(), hint_.end(), target) != hint_.end()) hint_.clear();
  }
  if (!sunk_cells.empty()) {
    for (const Cell& c : sunk_cells) {
      if (!on_sea(c)) continue;
      at(c) = Known::sunk;
      for (int dx = -1; dx <= 1; ++dx) {
        for (int dy = -1; dy <= 1; ++dy) mark_empty({c.x + dx, c.y + dy});
      }
    }
    const auto length = std::find(afloat_.begin(), afloat_.end(), static_cast<int>(sunk_cells.size()));
    if (length != afloat_.end()) afloat_.erase(length);
  }
}

void BotCaptain::record_echo(Cell center, std::string_view signal) {
  sonar_used_ = true;
  // The ping is only made while no wounded ship is known, so every floating ship cell near the
  // centre is still unknown to us.
  const int silent_radius = signal == "stille" ? 2 : signal == "schwach" ? 1 : -1;
  hint_.clear();
  for (int dy = -2; dy <= 2; ++dy) {
    for (int dx = -2; dx <= 2; ++dx) {
      const Cell c{center.x + dx, center.y + dy};
      if (!on_sea(c)) continue;
      const int distance = std::max(std::abs(dx), std::abs(dy));
      if (distance <= silent_radius) {
        mark_empty(c);
      } else if ((signal == "stark" && distance <= 1) || (signal == "schwach" && distance == 2)) {
        if (at(c) == Known::unknown) hint_.push_back(c);
      }
    }
  }
}

// For every cell, how many placements of the ships still afloat would cover it and agree with
// everything known. While a wounded ship is known, only placements through its hits count, which
// turns the hunt into a chase along the hits.
std::array<double, BotCaptain::N * BotCaptain::N> BotCaptain::heat() const {
  std::array<double, N * N> heat{};
  const bool chasing = has_open_hit();
  for (int length : afloat_) {
    for (int horizontal = 0; horizontal < 2; ++horizontal) {
      const int max_x = horizontal ? N - length : N - 1;
      const int max_y = horizontal ? N - 1 : N - length;
      for (int y0 = 0; y0 <= max_y; ++y0) {
        for (int x0 = 0; x0 <= max_x; ++x0) {
          int hits = 0;
          bool possible = true;
          bool in_hint = false;
          for (int k = 0; k < length && possible; ++k) {
            const Cell c = horizontal ? Cell{x0 + k, y0} : Cell{x0, y0 + k};
            const Known known = at(c);
            if (known == Known::miss || known == Known::sunk || known == Known::empty) possible = false;
            if (known == Known::hit) ++hits;
            if (std::find(hint_.begin(), hint_.end(), c) != hint_.end()) in_hint = true;
          }
          if (!possible || (chasing && hits == 0)) continue;
          // A hit right beyond either end would belong to this ship, so the ship would be longer.
          const Cell before = horizontal ? Cell{x0 - 1, y0} : Cell{x0, y0 - 1};
          const Cell after = horizontal ? Cell{x0 + length, y0} : Cell{x0, y0 + length};
          if ((on_sea(before) && at(before) == Known::hit) || (on_sea(after) && at(after) == Known::hit)) continue;
          double weight = chasing ? static_cast<double>(hits * hits) : 1.0;
          if (in_hint) weight *= HINT_WEIGHT;
          for (int k = 0; k < length; ++k) {
            const Cell c = horizontal ? Cell{x0 + k, y0} : Cell{x0, y0 + k};
            if (at(c) == Known::unknown) heat[static_cast<size_t>(c.y * N + c.x)] += weight;
          }
        }
      }
    }
  }
  return heat;
}

Cell BotCaptain::best_ping_center(const std::array<double, N * N>& heat) const {
  Cell best{N / 2, N / 2};
  double best_sum = -1;
  for (int y = 1; y < N - 1; ++y) {
    for (int x = 1; x < N - 1; ++x) {
      double sum = 0;
      for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
          if (on_board(x + dx, y + dy)) sum += heat[static_cast<size_t>((y + dy) * N + x + dx)];
        }
      }
      if (sum > best_sum) best_sum = sum, best = {x, y};
    }
  }
  return best;
}

BotCaptain::Move BotCaptain::next_move() {
  const auto heat_map = heat();
  if (!sonar_used_ && shots_ >= SHOTS_BEFORE_SONAR && !has_open_hit() &&
      std::count(known_.begin(), known_.end(), Known::unknown) >= MIN_UNKNOWN_FOR_PING) {
    return {true, best_ping_center(heat_map)};
  }
  std::vector<Cell> best;
  double best_heat = 0;
  for (int y = 0; y < N; ++y) {
    for (int x = 0; x < N; ++x) {
      const size_t i = static_cast<size_t>(y * N + x);
      if (fired_[i] || heat_map[i] <= 0) continue;
      if (heat_map[i] > best_heat) best_heat = heat_map[i], best.clear();
      if (heat_map[i] == best_heat) best.push_back({x, y});
    }
  }
  if (best.empty()) {
    // Nothing fits what we believe (cannot happen against an honest server): any cell not yet fired at.
    for (int y = 0; y < N; ++y) {
      for (int x = 0; x < N; ++x) {
        if (!fired_[static_cast<size_t>(y * N + x)]) best.push_back({x, y});
      }
    }
  }
  if (best.empty()) return {false, {0, 0}};
  return {false, best[std::uniform_int_distribution<size_t>(0, best.size() - 1)(random_)]};
}

}  // namespace wz
