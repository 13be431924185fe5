#pragma once
// A TCP relay on 127.0.0.1 between game clients and a game server that records every WebSocket
// text message in both directions, unmasked and reassembled, so a test can check what really went
// over the wire. It can also cut every connection at once, as a broken network would.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wz::test {

class WireTap {
 public:
  // Relays each connection made to `port()` to 127.0.0.1:`target_port`.
  explicit WireTap(unsigned short target_port);
  ~WireTap();
  WireTap(const WireTap&) = delete;
  WireTap& operator=(const WireTap&) = delete;

  unsigned short port() const { return port_; }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/ws"; }

  struct Message {
    int connection;    // 0 for the first connection accepted, and so on
    bool from_client;  // true: client to server
    std::string text;
  };
  std::vector<Message> messages() const;
  // Text messages of one connection in one direction, oldest first.
  std::vector<std::string> sent_by_client(int connection) const;
  std::vector<std::string> sent_by_server(int connection) const;
  int connections() const;

  bool wait_until(const std::function<bool()>& condition,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Resets one relayed connection on both sides (TCP RST, no WebSocket close), or all of them.
  void cut(int connection);
  void cut_all();

 private:
  struct Link;
  void accept_loop();
  void relay(const std::shared_ptr<Link>& link);

  unsigned short target_port_;
  unsigned short port_ = 0;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread acceptor_;
  std::vector<std::thread> relays_;  // acceptor thread only, joined in the destructor
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Message> messages_;
  std::vector<std::shared_ptr<Link>> links_;
};

}  // namespace wz::test
