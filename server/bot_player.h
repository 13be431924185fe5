#pragma once
// The computer opponent at the table: a Lobby player like any connection, driven by BotCaptain,
// with a human-like pause before each move.

#include "bot_captain.h"
#include "lobby.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace wz {

inline constexpr std::string_view BOT_NAME = COMPUTER_OPPONENT_NAME;

class BotPlayer : public std::enable_shared_from_this<BotPlayer> {
 public:
  // `executor` must be a strand: every step of the bot runs on it. `on_done` is called once, when
  // the bot has left its room for good.
  BotPlayer(boost::asio::any_io_executor executor, Lobby& lobby, std::chrono::milliseconds move_delay,
            std::function<void(const std::shared_ptr<BotPlayer>&)> on_done);

  // Joins the room with this code as player 2.
  void start(const std::string& code);

 private:
  void on_frame(const std::string& text);
  void after_delay(std::function<void(BotPlayer&)> step);
  void play_if_my_turn(const Message& event);
  void finish();

  boost::asio::any_io_executor executor_;
  boost::asio::steady_timer timer_;
  Lobby& lobby_;
  std::chrono::milliseconds move_delay_;
  std::function<void(const std::shared_ptr<BotPlayer>&)> on_done_;
  std::shared_ptr<Lobby::Player> player_;
  BotCaptain captain_;
  int number_ = 0;
  bool decided_ = false;
  bool done_ = false;
};

}  // namespace wz
