/*
 * Plays a computer opponent through the lobby as if it were a client. start enters the lobby with
 * a callback that posts each outgoing frame back onto the bot's executor, then sends a join.
 * on_frame reads each event the lobby sends, feeds shot and echo answers to the BotCaptain, and
 * schedules the bot's placement, shot or ping through after_delay, which waits move_delay on a
 * single timer. finish sets done_, disconnects the player and reports to on_done once, and done_
 * stops any later frame or pending step from acting.
 */
#include "bot_player.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include <random>

namespace wz {

namespace net = boost::asio;

namespace {

// Only a two-element array of integers counts, so [3,7] gives Cell{3,7}. Any other value gives
// nullopt and the caller skips it.
std::optional<Cell> cell_of(const Message& value) {
  if (!value.is_array() || value.size() != 2 || !value[0].is_number_integer() || !value[1].is_number_integer()) {
    return std::nullopt;
  }
  return Cell{value[0].get<int>(), value[1].get<int>()};
}


}  // namespace

BotPlayer::BotPlayer(net::any_io_executor executor, Lobby& lobby, std::chrono::milliseconds move_delay,
                     std::function<void(const std::shared_ptr<BotPlayer>&)> on_done)
    : executor_(executor),
      timer_(executor),
      lobby_(lobby),
      move_delay_(move_delay),
      on_done_(std::move(on_done)),
      captain_(std::random_device{}()) {}

void BotPlayer::start(const std::string& code) {
  // The lobby callback holds only a weak pointer, so frames for a bot that is gone are dropped
  // instead of keeping it alive. Each frame is posted, never run inline, so on_frame always runs
  // on the bot's executor.
  net::dispatch(executor_, [self = shared_from_this(), code] {
    std::weak_ptr<BotPlayer> weak = self;
    self->player_ = self->lobby_.enter_computer([weak, executor = self->executor_](Frame frame) {
      net::post(executor, [weak, frame = std::move(frame)] {
        if (auto bot = weak.lock()) bot->on_frame(*frame);
      });
    });
    Message join = Message::object();
    join["action"] = "join";
    join["name"] = std::string(BOT_NAME);
    join["code"] = code;
    self->lobby_.handle(*self->player_, join);
  });
}

// Each call re-arms the one timer, so a new step replaces a pending one: the older wait completes
// with an error and does nothing. Steps are skipped once finish has run.
void BotPlayer::after_delay(std::function<void(BotPlayer&)> step) {
  timer_.expires_after(move_delay_);
  timer_.async_wait([self = shared_from_this(), step = std::move(step)](boost::system::error_code ec) {
    if (!ec && !self->done_) step(*self);
  });
}

void BotPlayer::on_frame(const std::string& text) {
  if (done_) return;
  // Parses without throwing. Text that is not an object with a string "event" is ignored.
  const Message event = Message::parse(text, nullptr, false);
  if (!event.is_object() || !event.contains("event") || !event["event"].is_string()) return;
  const auto& name = event["event"].get_ref<const std::string&>();

  if (name == "room_joined") {
    number_ = event.value("player", 0);
  } else if (name == "game_setup") {
    after_delay([](BotPlayer& bot) {
      Message place = Message::object();
      place["action"] = "place";
      place["ships"] = ships_message(random_fleet());
      bot.lobby_.handle(*bot.player_, place);
    });
  } else if (name == "attack_result") {
    const std::optional<Cell> target = cell_of(event.value("target", Message()));
    // The opponent's attacks arrive as attack_result too, so only results whose attacker is our
    // number update the captain.
    if (event.value("attacker", 0) == number_ && target) {
      std::vector<Cell> sunk;
      for (const Message& c : event.value("sunk_cells", Message::array())) {
        if (auto cell = cell_of(c)) sunk.push_back(*cell);
      }
      captain_.record_shot(*target, event.value("result", "") == "hit", sunk);
    }
    if (event.contains("winner") && !event["winner"].is_null()) {
      // Stay at the table so that the human sees the outcome; their "leave" ends the room.
      decided_ = true;
      return;
    }
    play_if_my_turn(event);
  } else if (name == "sonar_result") {
    if (const std::optional<Cell> center = cell_of(event.value("center", Message()))) {
      captain_.record_echo(*center, event.value("signal", ""));
    }
    play_if_my_turn(event);
  } else if (name == "game_started" || name == "sonar_used") {
    play_if_my_turn(event);
  } else if (name == "opponent_left" || name == "room_closed") {
    finish();
  } else if (name == "error") {
    // A refused join (the room filled or closed meanwhile) or, should it ever happen, a refused move:
    // either way this bot has nothing more to do.
    Message leave = Message::object();
    leave["action"] = "leave";
    // number_ is still 0 when the join itself was refused, so there is no seat to leave.
    if (number_ != 0) lobby_.handle(*player_, leave);
    finish();
  }
}

void BotPlayer::play_if_my_turn(const Message& event) {
  const auto turn = event.find("turn");
  // A move starts only when the event's integer turn equals our number, and none starts once a
  // winner is known.
  if (decided_ || turn == event.end() || !turn->is_number_integer() || turn->get<int>() != number_) return;
  after_delay([](BotPlayer& bot) {
    const BotCaptain::Move move = bot.captain_.next_move();
    Message message = Message::object();
    message["action"] = move.sonar ? "sonar" : "attack";
    message[move.sonar ? "center" : "target"] = cell_message(move.cell);
    bot.lobby_.handle(*bot.player_, message);
  });
}

void BotPlayer::finish() {
  // Repeated calls do nothing. Cancelling the timer aborts a pending step, and on_done lets the
  // owner drop its reference to the bot.
  if (done_) return;
  done_ = true;
  timer_.cancel();
  if (player_) lobby_.disconnect(*player_);
  if (on_done_) on_done_(shared_from_this());
}

}  // namespace wz
