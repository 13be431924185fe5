#pragma once
// One connection to the game server, run by a worker thread so the frame loop never waits.
//
// The worker tries the URLs in order and reports what happens to the connection as transport
// events on the same queue as the server's messages: "transport_retry" before every attempt after
// the first, "transport_connected" when one opens, "transport_closed" when an opened connection
// ends, "transport_error" when none opened. After `close` it reports nothing more, opens nothing
// and writes nothing. The worker is detached and keeps its own share of the state, so dropping the
// client (or ending the process) never waits for the network, even while the worker is still stuck
// in a name lookup, a connect or a handshake.

#include "network/protocol.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wz {

// The full worker name; Linux keeps only its first 15 bytes ("wogenzorn-netwo").
inline constexpr const char* NETWORK_THREAD_NAME = "wogenzorn-network";
inline constexpr const char* SYSTEM_CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt";

struct NetworkOptions {
  // Keep-alive while open: a ping every `ping_interval`; no pong within `pong_timeout` of a ping
  // breaks the connection.
  std::chrono::milliseconds ping_interval{20'000};
  std::chrono::milliseconds pong_timeout{8'000};
  // Opening-handshake limits, one per phase. The name lookup has none of its own: the system
  // resolver's timeouts apply (it cannot be interrupted), and `close` still returns at once.
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds tls_timeout{10'000};
  std::chrono::milliseconds handshake_timeout{10'000};
  // Trusted roots for "wss://" URLs (a PEM file).
  std::string ca_bundle = SYSTEM_CA_BUNDLE;
};

// The parts of a "ws://" or "wss://" URL that a connection needs; nothing for anything else.
struct WebSocketUrl {
  bool secure = false;
  std::string host;         // without brackets for an IPv6 literal
  std::string port;         // "80" or "443" when the URL gives none
  std::string target;       // path and query, at least "/"
  std::string host_header;  // what the Host header carries
};
std::optional<WebSocketUrl> parse_websocket_url(std::string_view url);

namespace detail {
struct ClientCore;
}

class NetworkClient {
 public:
  // Repeated URLs keep only their first place. Starts no thread and does no I/O.
  explicit NetworkClient(std::string url, std::vector<std::string> fallback_urls = {}, NetworkOptions options = {});
  // Closes; never waits for the worker.
  ~NetworkClient();
  NetworkClient(const NetworkClient&) = delete;
  NetworkClient& operator=(const NetworkClient&) = delete;

  // Starts a worker unless one is still running. Returns at once.
  void connect();
  // Writes {"action": action, members...} as one text frame when the connection is open, otherwise
  // holds it until a connection opens. Messages leave in the order of the calls. Never fails.
  void send(std::string_view action, const Members& members = {});
  // Every message that has arrived since the last call, oldest first. Never waits.
  std::vector<Message> poll();
  // Ends the current attempt or connection; afterwards no transport event, no write, no new
  // attempt. Returns at once.
  void close();

  const std::vector<std::string>& urls() const;
  bool connected() const;
  bool closing() const;
  // Messages waiting for the next `poll`. For tests: the game itself only polls.
  std::size_t queued_events() const;
  // Waits up to `timeout` for the worker to finish; true when none is running. For tests and
  // benchmarks: the game itself never waits for the worker.
  bool wait_until_stopped(std::chrono::milliseconds timeout) const;

 private:
  std::shared_ptr<detail::ClientCore> core_;
};

}  // namespace wz
