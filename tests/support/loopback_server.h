#pragma once
// A WebSocket server (plain or TLS) that a test starts in its own process, bound to 127.0.0.1 on a
// free port, with switches for the misbehaviours the client must survive. It records every text
// frame it receives and the fate of every connection. No SDL here: both test binaries use it.

#include "support/temp_dir.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace wz::test {

using namespace std::chrono_literals;

// A certificate authority made for one test, and server certificates it signs.
class TestPki {
 public:
  explicit TestPki(const std::filesystem::path& folder);
  std::string ca_file() const;
  struct ServerCert {
    std::string cert_file;
    std::string key_file;
  };
  // `subject_alt_names` in OpenSSL's form, e.g. "IP:127.0.0.1,DNS:localhost".
  ServerCert issue(const std::string& name, const std::string& subject_alt_names) const;

 private:
  std::filesystem::path folder_;
};

class LoopbackServer {
 public:
  struct Options {
    std::optional<TestPki::ServerCert> tls;
    // Accept TCP connections and then say nothing at all: the client hangs in its TLS or
    // WebSocket handshake until it gives up or closes.
    bool silent = false;
    // Wait this long between reading the upgrade request and answering it.
    std::chrono::milliseconds handshake_delay{0};
    // Stop reading after the handshake, so pings stay unanswered.
    bool answer_pings = true;
    // Send every text frame straight back.
    bool echo = false;
    // Keep every received frame for `frames` (off for long benchmark runs).
    bool record_frames = true;

    Options& with_tls(TestPki::ServerCert cert) { return tls = std::move(cert), *this; }
    Options& with_silence() { return silent = true, *this; }
    Options& with_handshake_delay(std::chrono::milliseconds delay) { return handshake_delay = delay, *this; }
    Options& without_pongs() { return answer_pings = false, *this; }
    Options& with_echo() { return echo = true, *this; }
    Options& without_recording() { return record_frames = false, *this; }
  };

  LoopbackServer();
  explicit LoopbackServer(Options options);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  unsigned short port() const { return port_; }
  // "ws://127.0.0.1:{port}/ws", or "wss://…" with TLS; `host` replaces the address in the URL.
  std::string url(const std::string& host = "127.0.0.1") const;

  std::vector<std::string> frames() const;
  // Waits until at least `count` text frames have arrived; returns them all.
  std::vector<std::string> wait_for_frames(std::size_t count, std::chrono::milliseconds timeout = 5s) const;
  int accepted() const;
  int open_connections() const;
  int ended_connections() const;
  // Waits until `condition` holds, checking whenever the server's state changes.
  bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s) const;

  void send_to_all(const std::string& text);
  // Closes every open WebSocket with a close frame.
  void close_all();

  struct Session;

 private:
  friend struct Session;
  void accept();
  void changed(const std::function<void()>& update);

  Options options_;
  boost::asio::io_context io_;
  std::optional<boost::asio::ssl::context> tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::vector<std::weak_ptr<Session>> sessions_;  // server thread only

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> frames_;
  int accepted_ = 0;
  int open_ = 0;
  int ended_ = 0;

  std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on: connecting to it is refused.
unsigned short refused_port();

}  // namespace wz::test
