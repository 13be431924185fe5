/*
 * Relays TCP connections from a loopback port to `target_port`, one thread per connection. It also
 * decodes the WebSocket text messages in each direction into a shared list. The accept thread and
 * every relay poll the same wake pipe. The destructor writes one byte that nobody reads, so the
 * pipe stays readable for all of them, each returns, and all are joined. Connections are numbered
 * in accept order. `cut` flags a link, and its relay resets both sockets within its 50 ms poll.
 * Tests read messages and counts under the mutex and wait with `wait_until`.
 */
#include "support/wire_tap.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace wz::test {

namespace {

// Reassembles the text messages of one direction of a WebSocket connection: skips the HTTP
// upgrade, then reads frames (masked or not) and ignores control frames.
class FrameReader {
 public:
  // Parses as many whole frames as the buffer holds. An incomplete header or payload returns
  // early, and its bytes stay for the next call.
  template <class Emit>
  void feed(const char* data, size_t size, Emit emit) {
    buffer_.append(data, size);
    if (!past_upgrade_) {
      const size_t end = buffer_.find("\r\n\r\n");
      if (end == std::string::npos) return;
      buffer_.erase(0, end + 4);
      past_upgrade_ = true;
    }
    for (;;) {
      if (buffer_.size() < 2) return;
      const auto byte = [&](size_t i) { return static_cast<unsigned char>(buffer_[i]); };
      const bool fin = (byte(0) & 0x80) != 0;
      const int opcode = byte(0) & 0x0F;
      const bool masked = (byte(1) & 0x80) != 0;
      size_t length = byte(1) & 0x7F;
      size_t at = 2;
      // 126 and 127 mean a 2- or 8-byte big-endian length follows. For example, the bytes 0x7E
      // 0x01 0x00 give length 256 with the payload starting at offset 4.
      if (length == 126 || length == 127) {
        const size_t bytes = length == 126 ? 2 : 8;
        if (buffer_.size() < at + bytes) return;
        length = 0;
        for (size_t i = 0; i < bytes; ++i) length = (length << 8) | byte(at + i);
        at += bytes;
      }
      const size_t key_at = at;
      // The 4-byte masking key comes after the length, and payload byte i is XORed with key byte i
      // % 4.
      if (masked) at += 4;
      if (buffer_.size() < at + length) return;
      std::string payload = buffer_.substr(at, length);
      if (masked) {
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ buffer_[key_at + i % 4]);
      }
      buffer_.erase(0, at + length);
      // Text frames and their continuations are joined until the final fragment. Binary, control
      // and continuations of binary frames are dropped.
      if (opcode == 1 || (opcode == 0 && in_text_)) {
        message_ += payload;
        in_text_ = !fin;
        if (fin) {
          emit(std::move(message_));
          message_.clear();
        }
      }
    }
  }

 private:
  std::string buffer_;
  bool past_upgrade_ = false;
  bool in_text_ = false;
  std::string message_;
};

// SOCK_CLOEXEC keeps these sockets out of any process the tests spawn.
int loopback_socket() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  return fd;
}

sockaddr_in loopback_address(unsigned short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// SO_LINGER with a zero timeout makes close send a reset instead of an orderly shutdown, so the
// peer sees the connection break.
void reset_and_close(int fd) {
  linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(fd);
}

}  // namespace

struct WireTap::Link {
  int index = 0;
  int client_fd = -1;
  int server_fd = -1;
  // The relay reads this each time its poll returns.
  bool cut = false;  // guarded by the tap's mutex
};

WireTap::WireTap(unsigned short target_port) : target_port_(target_port) {
  listen_fd_ = loopback_socket();
  sockaddr_in address = loopback_address(0);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listen_fd_, 16) != 0) {
    throw std::runtime_error("wire tap cannot listen");
  }
  socklen_t length = sizeof address;
  // Reads back the port the system chose for the bind to port 0.
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  if (pipe(wake_) != 0) throw std::runtime_error("pipe failed");
  acceptor_ = std::thread([this] { accept_loop(); });
}

WireTap::~WireTap() {
  const char stop = 0;
  [[maybe_unused]] const ssize_t written = write(wake_[1], &stop, 1);
  acceptor_.join();
  for (std::thread& t : relays_) t.join();
  close(listen_fd_);
  close(wake_[0]);
  close(wake_[1]);
}

void WireTap::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // A failed poll, for example when a signal interrupts it, is simply retried.
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    const int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const int server = loopback_socket();
    sockaddr_in target = loopback_address(target_port_);
    // When the target refuses, the client's connection is reset and gets no link or index.
    if (connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
      reset_and_close(client);
      close(server);
      continue;
    }
    auto link = std::make_shared<Link>();
    link->client_fd = client;
    link->server_fd = server;
    {
      std::lock_guard lock(mutex_);
      // The index is the position in `links_`, so the first relayed connection is 0.
      link->index = static_cast<int>(links_.size());
      links_.push_back(link);
      changed_.notify_all();
    }
    // Only this thread adds to `relays_`, and the destructor joins them after joining this thread.
    relays_.emplace_back([this, link] { relay(link); });
  }
}

void WireTap::relay(const std::shared_ptr<Link>& link) {
  FrameReader from_client;
  FrameReader from_server;
  char buffer[16384];
  for (;;) {
    pollfd fds[3] = {{link->client_fd, POLLIN, 0}, {link->server_fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // The 50 ms timeout bounds how long a cut waits before the relay notices it.
    if (poll(fds, 3, 50) < 0) continue;
    {
      std::lock_guard lock(mutex_);
      if (link->cut) break;
    }
    if (fds[2].revents != 0) break;
    bool ended = false;
    for (int side = 0; side < 2 && !ended; ++side) {
      if (fds[side].revents == 0) continue;
      const int from = side == 0 ? link->client_fd : link->server_fd;
      const int to = side == 0 ? link->server_fd : link->client_fd;
      const ssize_t n = read(from, buffer, sizeof buffer);
      if (n <= 0) {
        ended = true;
        break;
      }
      // Loops over partial sends. MSG_NOSIGNAL keeps a peer that has gone from raising SIGPIPE in
      // the test process.
      for (ssize_t sent = 0; sent < n;) {
        const ssize_t w = send(to, buffer + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
        if (w <= 0) {
          ended = true;
          break;
        }
        sent += w;
      }
      FrameReader& reader = side == 0 ? from_client : from_server;
      // Bytes are decoded only after being forwarded, so parsing never holds up the relay.
      reader.feed(buffer, static_cast<size_t>(n), [&](std::string text) {
        std::lock_guard lock(mutex_);
        messages_.push_back({link->index, side == 0, std::move(text)});
        changed_.notify_all();
      });
    }
    if (ended) break;
  }
  // Either side's end, or a cut, ends both: the relay holds no half-open connection.
  reset_and_close(link->client_fd);
  reset_and_close(link->server_fd);
  std::lock_guard lock(mutex_);
  changed_.notify_all();
}

std::vector<WireTap::Message> WireTap::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

// Numbered as in `connections()`; side 0 of the relay is the client.
std::vector<std::string> WireTap::sent_by_client(int connection) const {
  std::vector<std::string> texts;
  for (const Message& m : messages()) {
    if (m.connection == connection && m.from_client) texts.push_back(m.text);
  }
  return texts;
}

std::vector<std::string> WireTap::sent_by_server(int connection) const {
  std::vector<std::string> texts;
  for (const Message& m : messages()) {
    if (m.connection == connection && !m.from_client) texts.push_back(m.text);
  }
  return texts;
}

int WireTap::connections() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(links_.size());
}

bool WireTap::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const {
  // The condition may call the accessors above, so it runs without the lock held; the wait is
  // woken by every new message and connection and rechecks at least every 20 ms.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    std::unique_lock lock(mutex_);
    if (std::chrono::steady_clock::now() >= deadline) return false;
    changed_.wait_for(lock, std::chrono::milliseconds(20));
  }
}

void WireTap::cut(int connection) {
  std::lock_guard lock(mutex_);
  // Out-of-range indices are ignored.
  if (connection >= 0 && connection < static_cast<int>(links_.size())) links_[static_cast<size_t>(connection)]->cut = true;
}

void WireTap::cut_all() {
  std::lock_guard lock(mutex_);
  // Flags only the links that exist now; connections accepted later are not cut.
  for (const auto& link : links_) link->cut = true;
}

}  // namespace wz::test
