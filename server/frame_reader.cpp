/*
 * Holds the per-connection token bucket and the step that turns one buffered WebSocket message
 * into a lobby call, a refusal, or a verdict to close the connection.
 */
#include "frame_reader.h"

#include <algorithm>

namespace wz {

TokenBucket::TokenBucket(double per_second, size_t burst, SteadyClock::time_point now)
    : per_second_(per_second), burst_(static_cast<double>(std::max<size_t>(burst, 1))), tokens_(burst_), last_(now) {}

TokenBucket::Verdict TokenBucket::take(SteadyClock::time_point now) {
  if (per_second_ <= 0) return Verdict::granted;
  // Refills only when time moved forward. For example, at 2 tokens per second and a burst of 5, a
  // quiet 1.5 s adds 3 tokens, capped at 5.
  if (now > last_) {
    const double seconds = std::chrono::duration<double>(now - last_).count();
    tokens_ = std::min(burst_, tokens_ + seconds * per_second_);
    last_ = now;
  }
  // A client that paused long enough to fill the bucket again has stopped flooding.
  if (tokens_ >= burst_) refused_ = 0;
  if (tokens_ >= 1) {
    tokens_ -= 1;
    return Verdict::granted;
  }
  ++refused_;
  // With a burst of 5, the first five refusals since the bucket was last full answer refused and
  // the sixth is abuse.
  return static_cast<double>(refused_) > burst_ ? Verdict::abuse : Verdict::refused;
}

FrameReader::FrameReader(Lobby& lobby, const ServerOptions& options, SteadyClock::time_point now)
    : lobby_(lobby), bucket_(options.rate_per_second, options.rate_burst, now) {}

FrameVerdict FrameReader::read_frame(Lobby::Player& player, bool text, SteadyClock::time_point now) {
  FrameVerdict verdict = FrameVerdict::carry_on;
  switch (bucket_.take(now)) {
    case TokenBucket::Verdict::granted:
      if (text) {
        const auto data = buffer_.cdata();
        lobby_.handle_text(player, std::string_view(static_cast<const char*>(data.data()), data.size()));
      } else {
        lobby_.refuse(player, lobby_text::BINARY_FRAME);
      }
      break;
    case TokenBucket::Verdict::refused:
      lobby_.refuse(player, transport_text::RATE_LIMITED);
      break;
    case TokenBucket::Verdict::abuse:
      verdict = FrameVerdict::close_for_flooding;
      break;
  }
  // The buffer is emptied whatever the verdict, so the next read starts from nothing.
  buffer_.consume(buffer_.size());
  return verdict;
}

}  // namespace wz
