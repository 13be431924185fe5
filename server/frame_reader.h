#pragma once
// What the server does with each WebSocket message a client sends, apart from the socket that
// carries it: the stream's limits, a rate limit per connection, and the hand-over to the lobby.
// The connection drives it over TCP or TLS; the frame fuzzer drives it over an in-memory stream.

#include "game_server.h"
#include "lobby.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>

namespace wz {

using SteadyClock = std::chrono::steady_clock;

// `per_second` tokens flow in up to `burst`; each message takes one. A message that finds none is
// refused; when more than `burst` messages were refused since the bucket was last full, the
// client keeps flooding and is given up on.
class TokenBucket {
 public:
  enum class Verdict { granted, refused, abuse };

  // per_second <= 0: every message is granted.
  TokenBucket(double per_second, size_t burst, SteadyClock::time_point now);
  Verdict take(SteadyClock::time_point now);

 private:
  double per_second_;
  double burst_;
  double tokens_;
  size_t refused_ = 0;
  SteadyClock::time_point last_;
};

// The settings every server-side WebSocket stream gets before it accepts the upgrade.
template <class NextLayer>
void configure_server_websocket(boost::beast::websocket::stream<NextLayer>& ws, const ServerOptions& options) {
  namespace websocket = boost::beast::websocket;
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = options.handshake_limit;
  // Beast pings after half the idle time without traffic and gives up after the other half.
  timeout.idle_timeout = 2 * options.ping_after;
  timeout.keep_alive_pings = true;
  ws.set_option(timeout);
  ws.read_message_max(options.max_message_bytes);
  ws.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
    response.set(boost::beast::http::field::server, "wogenzorn-server");
  }));
}

enum class FrameVerdict { carry_on, close_for_flooding };

// One connection's reading side. Messages are read into `buffer()`, which belongs to the
// WebSocket layer alone (never to the HTTP request before it), then passed to read_frame.
class FrameReader {
 public:
  FrameReader(Lobby& lobby, const ServerOptions& options, SteadyClock::time_point now);

  boost::beast::flat_buffer& buffer() { return buffer_; }

  // One complete message is in buffer(): a text goes to the lobby, a binary frame is refused, and
  // either is refused instead when it comes too fast. Empties the buffer.
  FrameVerdict read_frame(Lobby::Player& player, bool text, SteadyClock::time_point now);

 private:
  Lobby& lobby_;
  TokenBucket bucket_;
  boost::beast::flat_buffer buffer_;
};

}  // namespace wz
