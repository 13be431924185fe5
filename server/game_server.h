#pragma once
// The game server's transport: WebSocket (optionally over TLS) on the path /ws, one strand and
// one write queue per connection, a thread pool over all cores. The rules live in Lobby.

#include "lobby.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace wz {

class BotPlayer;

struct ServerOptions {
  std::string host = "127.0.0.1";
  unsigned short port = 8765;  // 0: any free port, see GameServer::port()
  // When set, a room that no human joined within this time gets the computer opponent.
  std::optional<std::chrono::milliseconds> bots_after;
  std::chrono::milliseconds bot_move_delay{1000};
  std::string tls_cert_file;  // both set: wss://
  std::string tls_key_file;
  unsigned threads = 0;  // 0: one per core

  size_t max_message_bytes = 4096;
  // Silence before the server pings a client; the pong (or any frame) must come within as long again.
  std::chrono::milliseconds ping_after{20000};
  // A connection that sits in no room this long (from its start, or since its room ended) is closed.
  std::chrono::milliseconds idle_limit{30000};
  // TLS handshake plus the HTTP upgrade request must complete within this.
  std::chrono::milliseconds handshake_limit{10000};
  size_t max_rooms = 2000;
  size_t max_connections = 8000;
  // See LobbyOptions.
  std::chrono::milliseconds waiting_room_limit{std::chrono::minutes(15)};
  std::chrono::milliseconds idle_match_limit{std::chrono::minutes(15)};
  size_t failed_joins_per_minute = 10;
  // Open connections per client address; 0: no limit. Loopback counts like any other address.
  size_t max_per_address = 32;
  // Reverse proxies (IP addresses) whose X-Forwarded-For is believed: for a connection from one of
  // them the client is the last address in that header that is not itself a trusted proxy.
  std::vector<std::string> trusted_proxies;
  // Messages per second each connection may send, with bursts up to `rate_burst`; 0: no limit.
  double rate_per_second = 20;
  size_t rate_burst = 40;
  // Frames waiting for a client: at this many the server stops reading its requests until some
  // have been written ...
  size_t max_queued_frames = 256;
  // ... and drops the client when the queue has not shrunk below that within this time.
  std::chrono::milliseconds drain_limit{10000};
  bool log = true;
};

class GameServer {
 public:
  // Binds and listens at once; throws std::runtime_error (with the reason) when that fails.
  explicit GameServer(ServerOptions options);
  ~GameServer();
  GameServer(const GameServer&) = delete;
  GameServer& operator=(const GameServer&) = delete;

  unsigned short port() const { return port_; }
  bool uses_tls() const { return ssl_ != nullptr; }
  Lobby& lobby() { return lobby_; }
  size_t open_connections() const { return connections_.load(); }

  // Starts the worker threads and returns.
  void start();
  // Blocks until stop() is called (from a signal handler's strand or another thread).
  void wait();
  void stop();

  // Used by the connections and bots; not for callers.
  struct Shared;

 private:
  void schedule_bot(const std::string& code);

  ServerOptions options_;
  Lobby lobby_;
  std::unique_ptr<boost::asio::ssl::context> ssl_;
  std::atomic<size_t> connections_{0};
  std::mutex bots_mutex_;
  std::set<std::shared_ptr<BotPlayer>> bots_;
  boost::asio::io_context ioc_;
  std::shared_ptr<Shared> shared_;
  unsigned short port_ = 0;
  std::function<void()> stop_listening_;
  std::vector<std::thread> threads_;
  std::once_flag stopped_;
};

// The German texts the transport itself answers with; tests compare against them.
namespace transport_text {
inline constexpr std::string_view RATE_LIMITED = "Zu viele Nachrichten. Bitte warte einen Moment.";
}  // namespace transport_text

}  // namespace wz
