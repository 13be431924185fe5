// libFuzzer target for the server's reading side: the input is everything a client sends after
// a completed upgrade, read by a server-side WebSocket stream with the server's own settings and
// handed frame by frame to FrameReader and a real Lobby. No sockets: an in-memory stream pair.

#include "frame_reader.h"

#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

struct Session {
  net::io_context ioc;
  websocket::stream<beast::test::stream> ws{ioc};
  beast::test::stream client{ioc};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const wz::ServerOptions options;
  wz::Lobby lobby;
  Session session;
  session.ws.next_layer().connect(session.client);

  http::request<http::string_body> upgrade{http::verb::get, "/ws", 11};
  upgrade.set(http::field::host, "127.0.0.1");
  upgrade.set(http::field::upgrade, "websocket");
  upgrade.set(http::field::connection, "Upgrade");
  upgrade.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  upgrade.set(http::field::sec_websocket_version, "13");

  // A steady 20 messages per second: the rate limit neither blocks the lobby nor stays unused.
  auto now = wz::SteadyClock::time_point{};
  wz::FrameReader reader(lobby, options, now);
  std::size_t answers = 0;
  auto player = lobby.enter([&answers](wz::Frame) { ++answers; }, "192.0.2.1");

  std::function<void()> read_next = [&] {
    session.ws.async_read(reader.buffer(), [&](beast::error_code ec, std::size_t) {
      if (ec) return;
      now += std::chrono::milliseconds(50);
      if (reader.read_frame(*player, session.ws.got_text(), now) == wz::FrameVerdict::close_for_flooding) return;
      read_next();
    });
  };
  wz::configure_server_websocket(session.ws, options);
  session.ws.async_accept(upgrade, [&](beast::error_code ec) {
    if (ec) return;
    session.ws.next_layer().append(std::string_view(reinterpret_cast<const char*>(data), size));
    session.ws.next_layer().close_remote();
    read_next();
  });
  // Only ready handlers: the stream's keep-alive timer must not hold the run open.
  while (session.ioc.poll() != 0) {
  }
  lobby.disconnect(*player);
  return 0;
}
