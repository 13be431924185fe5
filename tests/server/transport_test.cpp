// The server's transport under clients that misbehave: bytes before the handshake answer, bursts,
// clients that never read, floods, many connections from one address or through a proxy, and the
// socket options both sides set.

#include "frame_reader.h"
#include "network/network_client.h"
#include "server_fixture.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

namespace wz::test {
namespace {

// Builds the raw HTTP upgrade request by hand so a test can append frame bytes to the same write
// or add headers such as X-Forwarded-For; `extra_headers` must end in CRLF, because the final CRLF
// here only closes the header block.
std::string upgrade_request(unsigned short port, const std::string& extra_headers = "") {
  return "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
         "Sec-WebSocket-Version: 13\r\n" +
         extra_headers + "\r\n";
}

// One masked client frame (FIN set) carrying `payload`.
std::string client_frame(std::string_view payload, unsigned opcode = 1) {
  // First byte is the FIN bit plus the opcode: opcode 1 (text) gives 0x81, and opcode 8 would give
  // a close frame.
  std::string frame(1, static_cast<char>(0x80 | opcode));
  if (payload.size() < 126) {
    // Client frames must be masked, so the mask bit is set with the length: a 20-byte payload
    // gives 0x94.
    frame += static_cast<char>(0x80 | payload.size());
  } else {
    // A length of 126 says the real length follows as two big-endian bytes: 300 bytes gives 0xFE,
    // 0x01, 0x2C.
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xff);
  }
  const char mask[4] = {0x11, 0x22, 0x33, 0x44};
  frame.append(mask, 4);
  // Each payload byte is XORed with the mask byte at position i modulo 4, as the receiver expects
  // when it unmasks.
  for (size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  return frame;
}

// A frame as `read_frame` splits it off the stream: the low four bits of the first byte and the
// unmasked payload.
struct ServerFrame {
  unsigned opcode = 0;
  std::string payload;
};

// A client on a bare socket, for what a WebSocket library would never send or never do.
class RawClient {
 public:
  // `receive_buffer` > 0 shrinks the socket's receive buffer, so that unread replies back up soon.
  explicit RawClient(unsigned short port, int receive_buffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    // Set before connect so that the smaller buffer applies to this connection from the start.
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect is only recorded here; `open` then returns false instead of the constructor
    // throwing.
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // False when the bytes could not all be written within the time (the server stopped reading).
  bool send_all(std::string_view bytes, std::chrono::milliseconds timeout = 5s) {
    while (!bytes.empty()) {
      pollfd p{fd_, POLLOUT, 0};
      // The timeout bounds each wait for the socket to become writable, not the whole send, so a
      // server that keeps reading slowly never causes a false return.
      if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
      // Non-blocking, so a partial write returns at once; MSG_NOSIGNAL turns a write to a closed
      // peer into an error instead of SIGPIPE.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      // EAGAIN only means the buffer filled between poll and send, so the loop polls again; any
      // other error ends the attempt.
      if (n < 0 && errno != EAGAIN) return false;
      if (n > 0) bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // The status of the HTTP answer; 0 when the server closed the connection without one.
  int read_http_status(std::chrono::milliseconds timeout = 5s) {
    size_t end = 0;
    // Reads until the blank line that ends the headers, so the whole status line is in the buffer
    // before it is parsed.
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(timeout)) return 0;
    }
    // The status code sits after "HTTP/1.1 ", at characters 9 to 11; a closed connection never
    // reaches this line because `fill` returns false first.
    const int status = std::atoi(buffer_.substr(9, 3).c_str());
    // Only the headers are dropped; bytes that arrived with them, such as a first frame, stay
    // buffered for `read_frame`.
    buffer_.erase(0, end + 4);
    return status;
  }

  // Upgrades; true on "101 Switching Protocols".
  bool open(unsigned short port, const std::string& extra_headers = "") {
    return connected_ && send_all(upgrade_request(port, extra_headers)) && read_http_status() == 101;
  }

  // Parses unmasked server frames from the buffer and reads more until a whole frame is present;
  // it returns nothing when `fill` times out or the server closed.
  std::optional<ServerFrame> read_frame(std::chrono::milliseconds timeout = 5s) {
    while (true) {
      if (buffer_.size() >= 2) {
        const auto byte = [&](size_t i) { return static_cast<unsigned char>(buffer_[i]); };
        // The low seven bits give the payload length; the top bit would be the mask bit, which
        // server frames leave clear.
        size_t header = 2, length = byte(1) & 0x7f;
        if (length == 126 && buffer_.size() >= 4) {
          header = 4;
          length = (byte(2) << 8) | byte(3);
        }
        // With a 16-bit length marker the frame is only parsed once all four header bytes have
        // arrived; until then the loop reads more.
        if (length < 126 || header == 4) {
          if (buffer_.size() >= header + length) {
            ServerFrame frame{byte(0) & 0x0fu, buffer_.substr(header, length)};
            buffer_.erase(0, header + length);
            return frame;
          }
        }
      }
      if (!fill(timeout)) return std::nullopt;
    }
  }

  int fd() const { return fd_; }

 private:
  // Waits up to `timeout` for data and appends one chunk of at most 4096 bytes; a zero-byte recv
  // means the server closed, which counts as failure.
  bool fill(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_;
  bool connected_ = false;
  std::string buffer_;
};

// The TCP sockets this process holds whose local (or, with `peer`, remote) port is `port`.
std::vector<int> connected_sockets(unsigned short port, bool peer) {
  std::vector<int> result;
  // Server and client run in this one process, so the server's accepted sockets are found among
  // this process's own descriptors.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in local{}, remote{};
    socklen_t local_size = sizeof local, remote_size = sizeof remote;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 || local.sin_family != AF_INET) continue;
    // Listening sockets have no peer, so getpeername fails for them and they are skipped.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_size) != 0) continue;
    // The server's accepted socket has the server port as its local port; a client's socket has it
    // as its remote port.
    if (ntohs(peer ? remote.sin_port : local.sin_port) == port) result.push_back(fd);
  }
  return result;
}

bool no_delay(int fd) {
  int value = 0;
  socklen_t size = sizeof value;
  // False also when getsockopt fails, so a descriptor that is not a TCP socket never passes.
  return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &size) == 0 && value != 0;
}

std::string error_text(const ServerFrame& frame) {
  const Message message = Message::parse(frame.payload, nullptr, false);
  // An empty string for any payload that is not an error event, so a comparison with an expected
  // text fails on wrong frames too.
  return message.is_object() && message.value("event", "") == "error" ? message.value("message", "") : "";
}

TEST(Transport, DataSentBeforeTheHandshakeAnswerClosesTheConnection) {
  GameServer server(test_options());
  server.start();
  RawClient client(server.port());
  // An eager client: its first request travels in the same write as the upgrade request.
  ASSERT_TRUE(client.send_all(upgrade_request(server.port()) + client_frame(R"({"action": "create", "name": "Eilig"})")));
  ASSERT_EQ(client.read_http_status(), 101);
  const std::optional<ServerFrame> frame = client.read_frame(2s);
  ASSERT_TRUE(frame) << "the server neither answered nor closed";
  ASSERT_EQ(frame->opcode, 8u) << "not a close frame: " << frame->payload;
  ASSERT_GE(frame->payload.size(), 2u);
  // A close frame's payload starts with the close code as two big-endian bytes.
  const int code = (static_cast<unsigned char>(frame->payload[0]) << 8) | static_cast<unsigned char>(frame->payload[1]);
  EXPECT_EQ(code, static_cast<int>(websocket::close_code::protocol_error));
  // No room was opened, so the early create request was not carried out.
  EXPECT_EQ(server.lobby().open_rooms(), 0u);
}

TEST(Transport, AReadingClientGetsAnAnswerToEveryRequestOfABurst) {
  ServerOptions options = test_options();
  options.rate_per_second = 0;  // the flood guard is not what this is about
  GameServer server(options);
  server.start();
  // A 4096-byte receive buffer; the client writes all 1000 requests before it reads any answer, so
  // the answers back up on the server side, yet each must still arrive in order.
  RawClient client(server.port(), 4096);
  ASSERT_TRUE(client.open(server.port()));
  constexpr int REQUESTS = 1000;
  std::string burst;
  for (int i = 0; i < REQUESTS; ++i) burst += client_frame(R"({"action": "leave"})");
  ASSERT_TRUE(client.send_all(burst));
  for (int i = 0; i < REQUESTS; ++i) {
    const std::optional<ServerFrame> frame = client.read_frame();
    ASSERT_TRUE(frame) << "the connection ended after " << i << " answers";
    ASSERT_EQ(error_text(*frame), lobby_text::NOT_IN_ROOM) << frame->payload;
  }
  // One connection still open shows the server kept the client instead of dropping it for the
  // backlog.
  EXPECT_EQ(server.open_connections(), 1u);
}

TEST(Transport, AClientThatNeverReadsIsDroppedAndTheLogSaysWhy) {
  ServerOptions options = test_options();
  options.rate_per_second = 0;
  options.max_queued_frames = 16;
  options.drain_limit = 200ms;
  options.log = true;
  GameServer server(options);
  server.start();
  testing::internal::CaptureStderr();
  {
    RawClient client(server.port(), 2048);
    ASSERT_TRUE(client.open(server.port()));
    // Loopback lets a send buffer grow to megabytes; a small one makes the answers back up soon.
    const std::vector<int> accepted = connected_sockets(server.port(), false);
    ASSERT_EQ(accepted.size(), 1u);
    const int small = 4096;
    ASSERT_EQ(::setsockopt(accepted[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    std::string burst;
    for (int i = 0; i < 1000; ++i) burst += client_frame(R"({"action": "leave"})");
    // Requests until the server takes no more: its answers have filled the socket buffers and
    // then its queue.
    for (int i = 0; i < 100 && server.open_connections() == 1; ++i) {
      if (!client.send_all(burst, 200ms)) break;
    }
    EXPECT_TRUE(eventually([&] { return server.open_connections() == 0; }));
  }
  const std::string log = testing::internal::GetCapturedStderr();
  // The log must name the reason for the drop, and the two later checks require that closing the
  // socket produced no follow-up errors from operations still pending on it.
  EXPECT_NE(log.find("dropped: does not read"), std::string::npos) << log;
  EXPECT_EQ(log.find("Bad file descriptor"), std::string::npos) << log;
  EXPECT_EQ(log.find("Operation canceled"), std::string::npos) << log;
}

TEST(Transport, AFloodIsRefusedWithAnErrorAndThenClosed) {
  ServerOptions options = test_options();
  // With so slow a refill the five-token burst is all the client gets during the test.
  options.rate_per_second = 0.001;  // no token comes back during the test
  options.rate_burst = 5;
  GameServer server(options);
  server.start();
  Player client(server.port());
  for (int i = 0; i < 5; ++i) {
    client.send(action("leave"));
    client.expect_error(lobby_text::NOT_IN_ROOM);
  }
  // After the burst is used up each request gets a refusal; these five refusals equal the burst
  // size, so the connection stays open.
  for (int i = 0; i < 5; ++i) {
    client.send(action("create", {{"name", "Flut"}}));
    client.expect_error(transport_text::RATE_LIMITED);
  }
  // The sixth refusal is more than a burst, so the server closes with a policy error instead of
  // answering.
  client.send(action("create", {{"name", "Flut"}}));
  EXPECT_TRUE(client.wait_closed());
  EXPECT_EQ(client.close_code(), static_cast<int>(websocket::close_code::policy_error));
  EXPECT_EQ(server.lobby().open_rooms(), 0u) << "a refused request is not carried out";
}

TEST(TokenBucket, GrantsABurstThenTheRateAndGivesUpOnSustainedFlooding) {
  using V = TokenBucket::Verdict;
  const auto t0 = SteadyClock::now();
  // Two tokens per second with a burst of three, all full at t0.
  TokenBucket bucket(2, 3, t0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bucket.take(t0), V::granted);
  EXPECT_EQ(bucket.take(t0), V::refused);
  EXPECT_EQ(bucket.take(t0 + 500ms), V::granted) << "one token flows back in half a second";
  EXPECT_EQ(bucket.take(t0 + 500ms), V::refused);
  EXPECT_EQ(bucket.take(t0 + 600ms), V::refused);
  // By 700 ms only 0.4 of a token has come back, and this is the fourth refusal since the bucket
  // was full, one more than the burst of three.
  EXPECT_EQ(bucket.take(t0 + 700ms), V::abuse) << "more refusals than a burst since the bucket was full";

  TokenBucket patient(2, 3, t0);
  // Three grants and three refusals; three refusals do not exceed the burst, so this is not yet
  // abuse.
  for (int i = 0; i < 6; ++i) patient.take(t0);
  // Two seconds refill four tokens, capped at three, so the full bucket grants three and the
  // refusal count starts over.
  EXPECT_EQ(patient.take(t0 + 2s), V::granted) << "a client that paused until the bucket was full starts afresh";
  for (int i = 0; i < 2; ++i) EXPECT_EQ(patient.take(t0 + 2s), V::granted);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(patient.take(t0 + 2s), V::refused);

  // A rate of zero means no limit at all: even 1000 takes at one instant are granted.
  TokenBucket unlimited(0, 3, t0);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(unlimited.take(t0), V::granted);
}

TEST(ServerLimits, AConnectionWithoutARoomIsClosedAlsoAfterItsRoomEnded) {
  ServerOptions options = test_options();
  options.idle_limit = 300ms;
  options.ping_after = 50ms;
  GameServer server(options);
  server.start();
  Player leaver(server.port()), left(server.port()), seated(server.port());
  leaver.send(action("create", {{"name", "Eins"}}));
  const std::string code = leaver.expect("room_created").value("code", "");
  left.send(action("join", {{"name", "Zwei"}, {"code", code}}));
  left.expect("room_joined");
  seated.send(action("create", {{"name", "Drei"}}));
  seated.expect("room_created");
  leaver.expect("game_setup");
  left.expect("game_setup");
  leaver.send(action("leave"));
  left.expect("opponent_left");
  // Both players are roomless after the leave, so each is closed with a policy error once the 300
  // ms idle limit has run out.
  for (Player* p : {&leaver, &left}) {
    EXPECT_TRUE(p->wait_closed(2000ms));
    EXPECT_EQ(p->close_code(), static_cast<int>(websocket::close_code::policy_error));
  }
  // The third client, alone in its own room, has stayed connected past the idle limit; its request
  // still gets an answer, the not-started error.
  seated.send(action("sonar", {{"center", Message::array({0, 0})}}));
  seated.expect_error(lobby_text::NOT_STARTED);
}

TEST(ServerLimits, ConnectionsBeyondACapAreRefusedAtOnce) {
  struct Case {
    const char* label;
    size_t max_connections;
    size_t max_per_address;
  };
  // Both caps set to three are tested the same way: three clients open, a fourth is refused, and
  // freeing one place lets the next one in.
  for (const Case& c : {Case{"total", 3, 0}, Case{"per address", 100, 3}}) {
    SCOPED_TRACE(c.label);
    ServerOptions options = test_options();
    options.max_connections = c.max_connections;
    options.max_per_address = c.max_per_address;
    GameServer server(options);
    server.start();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 3; ++i) {
      clients.push_back(std::make_unique<RawClient>(server.port()));
      ASSERT_TRUE(clients.back()->open(server.port()));
    }
    RawClient refused(server.port());
    EXPECT_FALSE(refused.open(server.port()));
    // Destroying the client closes its socket; the test waits until the server has counted the
    // connection as gone before trying again.
    clients.pop_back();
    ASSERT_TRUE(eventually([&] { return server.open_connections() == 2; }));
    RawClient next(server.port());
    EXPECT_TRUE(next.open(server.port())) << "a freed place is given again";
  }
}

TEST(ServerLimits, BehindATrustedProxyTheForwardedClientCounts) {
  ServerOptions options = test_options();
  options.max_per_address = 1;
  options.trusted_proxies = {"127.0.0.1"};
  GameServer server(options);
  server.start();
  struct Case {
    const char* forwarded_for;  // empty: no header
    int status;
  };
  // One connection per address: the rightmost entry that is not a trusted proxy is the client, and
  // 429 answers a second connection from one client.
  const Case cases[] = {
      {"203.0.113.9", 101},
      {"198.51.100.7, 203.0.113.9", 429},  // the left part is the client's own word
      {"203.0.113.9, 127.0.0.1", 429},     // a further trusted hop is skipped
      {"203.0.113.10", 101},               // another client through the same proxy
      {"198.51.100.7,203.0.113.11:4711", 101},
      {"", 101},                           // no header: the proxy itself is the client
      {"", 429},
      {"kein-Rechner", 429},               // nothing usable: the proxy again
  };
  // The clients are kept open so that each address keeps its connection counted for the later
  // cases.
  std::vector<std::unique_ptr<RawClient>> clients;
  for (const Case& c : cases) {
    const std::string header = *c.forwarded_for ? std::string("X-Forwarded-For: ") + c.forwarded_for + "\r\n" : "";
    clients.push_back(std::make_unique<RawClient>(server.port()));
    RawClient& client = *clients.back();
    ASSERT_TRUE(client.send_all(upgrade_request(server.port(), header)));
    EXPECT_EQ(client.read_http_status(), c.status) << c.forwarded_for;
  }

  // From an address that is no trusted proxy the header is not believed.
  options.trusted_proxies.clear();
  GameServer direct(options);
  direct.start();
  RawClient first(direct.port()), second(direct.port());
  EXPECT_TRUE(first.open(direct.port(), "X-Forwarded-For: 203.0.113.1\r\n"));
  EXPECT_FALSE(second.open(direct.port(), "X-Forwarded-For: 203.0.113.2\r\n"));
}

TEST(Transport, TheGamesClientPlaysOverWsAndWssAndBothEndsSendAtOnce) {
  TempDir dir;
  TestPki pki(dir.path());
  const TestPki::ServerCert cert = pki.issue("server", "IP:127.0.0.1");
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    ServerOptions options = test_options();
    if (tls) {
      options.tls_cert_file = cert.cert_file;
      options.tls_key_file = cert.key_file;
    }
    GameServer server(options);
    server.start();
    ASSERT_EQ(server.uses_tls(), tls);
    NetworkOptions network;
    network.ca_bundle = pki.ca_file();
    NetworkClient client(std::string(tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(server.port()) + "/ws", {},
                         network);
    client.connect();
    client.send("create", {{"name", "Kapitän"}});
    std::optional<Message> created;
    // Polls the client until a room_created event turns up among the messages, showing one full
    // request and answer over the connection.
    ASSERT_TRUE(eventually([&] {
      for (const Message& m : client.poll()) {
        if (m.value("event", "") == "room_created") created = m;
      }
      return created.has_value();
    }));
    const std::vector<int> accepted = connected_sockets(server.port(), false);
    const std::vector<int> connecting = connected_sockets(server.port(), true);
    ASSERT_EQ(accepted.size(), 1u);
    ASSERT_EQ(connecting.size(), 1u);
    // Both ends must set TCP_NODELAY, so that small game messages are not delayed by the kernel.
    EXPECT_TRUE(no_delay(accepted[0])) << "the server's socket";
    EXPECT_TRUE(no_delay(connecting[0])) << "the game's socket";
    client.close();
  }
}

}  // namespace
}  // namespace wz::test
