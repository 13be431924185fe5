/*
 * Tests NetworkClient and parse_websocket_url. The URL parser is checked against good and bad
 * addresses, and the client's URL list keeps each address once, in order. Messages sent before
 * connect are held and written in order once a connection opens, and the client moves from a
 * refused primary to its fallbacks. The outcome shows up as events from poll: transport_retry,
 * transport_connected, transport_error, transport_closed and the server's own objects. Further
 * tests cover closing during the first attempt, TLS verification against a given CA bundle, ping
 * timeouts, and teardown while the worker thread is stuck in a TLS handshake. LoopbackServer plays
 * the server in every case.
 */
#include "network/network_client.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace wz {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;

// Polls like the frame loop and keeps everything that arrived.
struct EventLog {
  explicit EventLog(NetworkClient& c) : client(c) {}
  NetworkClient& client;
  std::vector<Message> all;

  // True once an event of this name is among those seen.
  bool wait_for(std::string_view name, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (auto& message : client.poll()) all.push_back(std::move(message));
      for (const auto& message : all) {
        if (message.value("event", "") == name) return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
  }
  std::vector<std::string> names() {
    for (auto& message : client.poll()) all.push_back(std::move(message));
    std::vector<std::string> out;
    // A message without an "event" key is listed as "?".
    for (const auto& message : all) out.push_back(message.value("event", "?"));
    return out;
  }
};

std::string refused_url() { return "ws://127.0.0.1:" + std::to_string(test::refused_port()) + "/ws"; }

const std::string CREATE = R"({"action": "create", "name": "Kapit\u00e4n"})";

TEST(WebSocketUrl, AcceptsOnlyWellFormedWebSocketUrls) {
  struct Case {
    std::string url;
    bool valid;
    bool secure = false;
    std::string host = "", port = "", target = "", host_header = "";
  };
  const Case cases[] = {
      {"wss://spiel.wogenzorn.de/ws", true, true, "spiel.wogenzorn.de", "443", "/ws", "spiel.wogenzorn.de"},
      {"ws://wogenzorn.local/ws", true, false, "wogenzorn.local", "80", "/ws", "wogenzorn.local"},
      {"ws://127.0.0.1:8765", true, false, "127.0.0.1", "8765", "/", "127.0.0.1:8765"},
      {"ws://[::1]:9000/a?b=c", true, false, "::1", "9000", "/a?b=c", "[::1]:9000"},
      {"ws://host?x", true, false, "host", "80", "/?x", "host"},
      {"WSS://host/ws", false},
      {"http://host/ws", false},
      {"ws://", false},
      {"ws://:80/ws", false},
      {"ws://host:/ws", false},
      {"ws://host:70000/ws", false},
      {"ws://host:0/ws", false},
      {"ws://host:8x/ws", false},
      {"ws://user@host/ws", false},
      {"ws://ho st/ws", false},
      {"ws://host/ws#frag", false},
      {"ws://[::1/ws", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_websocket_url(c.url);
    // ASSERT stops at a validity mismatch, so the fields of a wrongly rejected URL are never read.
    ASSERT_EQ(parsed.has_value(), c.valid) << c.url;
    if (!parsed) continue;
    EXPECT_EQ(parsed->secure, c.secure) << c.url;
    EXPECT_EQ(parsed->host, c.host) << c.url;
    EXPECT_EQ(parsed->port, c.port) << c.url;
    EXPECT_EQ(parsed->target, c.target) << c.url;
    EXPECT_EQ(parsed->host_header, c.host_header) << c.url;
  }
}

TEST(NetworkClient, KeepsEachUrlOnlyAtItsFirstPlace) {
  // The primary comes first, then the fallbacks in order. A repeated address keeps only its first
  // position, even when it repeats the primary.
  NetworkClient client("ws://a/ws", {"ws://b/ws", "ws://a/ws", "ws://b/ws", "ws://c/ws"});
  EXPECT_EQ(client.urls(), (std::vector<std::string>{"ws://a/ws", "ws://b/ws", "ws://c/ws"}));
  // Nothing was connected, so there are no events and no connection.
  EXPECT_TRUE(client.poll().empty());
  EXPECT_FALSE(client.connected());
}

TEST(NetworkClient, PrimaryOpensThenServerClosesOnce) {
  LoopbackServer primary, fallback;
  NetworkClient client(primary.url(), {fallback.url()});
  EventLog log(client);
  // Sent before connect, the create is held and then written as the first frame on the primary.
  client.send("create", {{"name", "Kapitän"}});
  client.connect();
  ASSERT_EQ(primary.wait_for_frames(1), std::vector<std::string>{CREATE});
  // Objects pass unchanged, other JSON values vanish, non-JSON becomes "error".
  primary.send_to_all(R"({"event": "room_created", "code": "QX7P2", "player": 1})");
  primary.send_to_all("[1, 2]");
  primary.send_to_all("\"text\"");
  primary.send_to_all("{");
  // "error" comes after the array and the string, which produced no event, so all four frames have
  // been processed once it appears.
  ASSERT_TRUE(log.wait_for("error"));
  primary.close_all();
  ASSERT_TRUE(log.wait_for("transport_closed"));
  // A server close yields exactly one transport_closed, and the worker then stops. The fallback is
  // never tried after the primary has opened.
  ASSERT_TRUE(client.wait_until_stopped(5s));
  EXPECT_EQ(log.names(),
            (std::vector<std::string>{"transport_connected", "room_created", "error", "transport_closed"}));
  EXPECT_EQ(log.all[1], Message::parse(R"({"event": "room_created", "code": "QX7P2", "player": 1})"));
  EXPECT_EQ(log.all[2], (Message{{"event", "error"}, {"message", "Ungültige Serverantwort."}}));
  EXPECT_FALSE(client.connected());
  EXPECT_EQ(fallback.accepted(), 0);
}

TEST(NetworkClient, FallsBackAndWritesHeldMessagesInOrder) {
  LoopbackServer fallback;
  NetworkClient client(refused_url(), {fallback.url()});
  EventLog log(client);
  // Both messages are held while the primary is refused and go out on the fallback ahead of
  // anything sent later.
  client.send("create", {{"name", "A"}});
  client.send("leave");
  client.connect();
  ASSERT_TRUE(log.wait_for("transport_connected"));
  EXPECT_EQ(log.names(), (std::vector<std::string>{"transport_retry", "transport_connected"}));
  // The retry event names the URL being tried next.
  EXPECT_EQ(log.all[0], (Message{{"event", "transport_retry"}, {"url", fallback.url()}}));
  client.send("attack", {{"target", Message::array({3, 7})}});
  EXPECT_EQ(fallback.wait_for_frames(3), (std::vector<std::string>{R"({"action": "create", "name": "A"})",
                                                                   R"({"action": "leave"})",
                                                                   R"({"action": "attack", "target": [3, 7]})"}));
  client.close();
  ASSERT_TRUE(client.wait_until_stopped(5s));
  EXPECT_TRUE(fallback.wait_until([&] { return fallback.open_connections() == 0; }));
  // Closing from the client side adds no transport_closed event.
  EXPECT_EQ(log.names(), (std::vector<std::string>{"transport_retry", "transport_connected"}));
}

TEST(NetworkClient, ReportsTheLastAttemptsErrorWhenNothingOpens) {
  const std::string primary = refused_url();
  struct Case {
    std::vector<std::string> fallbacks;
    std::vector<std::string> events;
    std::string error_mentions;
  };
  const std::string fallback = refused_url();
  const Case cases[] = {
      {{fallback}, {"transport_retry", "transport_error"}, fallback.substr(5, fallback.size() - 8)},
      {{primary}, {"transport_error"}, primary.substr(5, primary.size() - 8)},
      {{"http://nowhere/ws"}, {"transport_retry", "transport_error"}, "Ungültige Server-Adresse: http://nowhere/ws"},
  };
  for (const auto& c : cases) {
    NetworkClient client(primary, c.fallbacks);
    EventLog log(client);
    client.send("create", {{"name", "A"}});
    client.connect();
    ASSERT_TRUE(log.wait_for("transport_error")) << c.error_mentions;
    ASSERT_TRUE(client.wait_until_stopped(5s));
    EXPECT_EQ(log.names(), c.events) << c.error_mentions;
    // The last event is the transport_error, and its message names the address of the last
    // attempt.
    const std::string text = log.all.back()["message"];
    EXPECT_NE(text.find(c.error_mentions), std::string::npos) << text;
  }
}

TEST(NetworkClient, SendDuringTheOpeningKeepsTheOrder) {
  LoopbackServer server(LoopbackServer::Options().with_handshake_delay(50ms));
  NetworkClient client(server.url());
  std::vector<std::string> expected;
  const auto send_numbered = [&](int i) {
    // The target uses the tens and units digits of i, so i=37 gives [3, 7] with "n": 37, and the
    // frames stay distinct.
    client.send("attack", {{"target", Message::array({i / 10 % 10, i % 10})}, {"n", i}});
    expected.push_back(R"({"action": "attack", "target": [)" + std::to_string(i / 10 % 10) + ", " +
                       std::to_string(i % 10) + R"(], "n": )" + std::to_string(i) + "}");
  };
  int i = 0;
  for (; i < 100; ++i) send_numbered(i);
  client.connect();
  client.connect();  // a second worker would open a second connection
  // Keep sending across the moment the connection opens and its held messages are flushed.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!client.connected() && std::chrono::steady_clock::now() < until) send_numbered(i++);
  for (int extra = 0; extra < 100; ++extra) send_numbered(i++);
  // Every frame arrives once, in send order, across the switch from holding to writing.
  EXPECT_EQ(server.wait_for_frames(expected.size()), expected);
  EXPECT_EQ(server.accepted(), 1);
  // A fresh log polls everything since the start: exactly one transport_connected for the single
  // connection.
  EventLog log(client);
  EXPECT_EQ(log.names(), std::vector<std::string>{"transport_connected"});
  client.close();
  ASSERT_TRUE(client.wait_until_stopped(5s));
}

TEST(NetworkClient, CloseDuringTheFirstAttemptLeavesNoTrace) {
  test::TempDir dir;
  test::TestPki pki(dir.path());
  struct Case {
    const char* label;
    LoopbackServer::Options server;
    bool tls_url;
  };
  const Case cases[] = {
      {"TCP open, upgrade unanswered", LoopbackServer::Options().with_silence(), false},
      {"TLS handshake unanswered", LoopbackServer::Options().with_silence(), true},
      {"upgrade answered late", LoopbackServer::Options().with_handshake_delay(300ms), false},
      {"TLS done, upgrade answered late",
       LoopbackServer::Options().with_tls(pki.issue("late", "IP:127.0.0.1")).with_handshake_delay(300ms), true},
  };
  for (const auto& c : cases) {
    LoopbackServer server(c.server);
    std::string url = server.url();
    if (c.tls_url && url.starts_with("ws://")) url.replace(0, 2, "wss");
    NetworkOptions options;
    options.ca_bundle = pki.ca_file();
    NetworkClient client(url, {LoopbackServer().url()}, options);
    client.send("create", {{"name", "A"}});
    client.connect();
    ASSERT_TRUE(server.wait_until([&] { return server.accepted() == 1; })) << c.label;
    // Gives the attempt time to be underway, so the close lands in the middle of it.
    std::this_thread::sleep_for(100ms);
    client.close();
    EXPECT_FALSE(client.connected());
    ASSERT_TRUE(client.wait_until_stopped(5s)) << c.label;
    EXPECT_TRUE(server.wait_until([&] { return server.ended_connections() == 1; })) << c.label;
    // Waits out the server's handshake delay, so a late upgrade answer would have time to show up
    // as an event or a frame.
    std::this_thread::sleep_for(c.server.handshake_delay);
    // After the close, nothing may surface: no events, no frames written and no connection left
    // open.
    EXPECT_TRUE(client.poll().empty()) << c.label;
    EXPECT_TRUE(server.frames().empty()) << c.label;
    EXPECT_EQ(server.open_connections(), 0) << c.label;
  }
}

TEST(NetworkClient, VerifiesTheServerAgainstTheGivenAuthorities) {
  test::TempDir dir;
  test::TestPki pki(dir.path());
  struct Case {
    const char* label;
    std::string subject_alt_names;
    std::string host;
    std::string ca_bundle;
    bool opens;
  };
  const Case cases[] = {
      {"address in the certificate", "IP:127.0.0.1", "127.0.0.1", pki.ca_file(), true},
      {"name in the certificate (SNI)", "DNS:localhost", "localhost", pki.ca_file(), true},
      {"system authorities", "IP:127.0.0.1", "127.0.0.1", SYSTEM_CA_BUNDLE, false},
      {"certificate for another host", "DNS:anderer.wogenzorn.test", "127.0.0.1", pki.ca_file(), false},
      {"address certificate, name in URL", "IP:127.0.0.1", "localhost", pki.ca_file(), false},
      {"missing bundle", "IP:127.0.0.1", "127.0.0.1", (dir.path() / "none.pem").string(), false},
  };
  int serial = 0;
  for (const auto& c : cases) {
    // Each case issues a new certificate under its own subject, with the given subjectAltName.
    LoopbackServer server(LoopbackServer::Options().with_tls(pki.issue("server" + std::to_string(serial++),
                                                                       c.subject_alt_names)));
    NetworkOptions options;
    options.ca_bundle = c.ca_bundle;
    // The URL names the host the client verifies against. A certificate carrying only an IP entry
    // fails when the URL says "localhost".
    NetworkClient client(server.url(c.host), {}, options);
    EventLog log(client);
    client.send("create", {{"name", "A"}});
    client.connect();
    ASSERT_TRUE(log.wait_for(c.opens ? "transport_connected" : "transport_error")) << c.label;
    if (c.opens) {
      EXPECT_EQ(server.wait_for_frames(1), std::vector<std::string>{R"({"action": "create", "name": "A"})"})
          << c.label;
    } else {
      // With no fallbacks, a failed verification gives a single transport_error with a non-empty
      // message, and no frame reaches the server.
      EXPECT_EQ(log.names(), std::vector<std::string>{"transport_error"}) << c.label;
      EXPECT_TRUE(server.frames().empty()) << c.label;
      EXPECT_FALSE(log.all.back()["message"].get<std::string>().empty()) << c.label;
    }
    client.close();
    ASSERT_TRUE(client.wait_until_stopped(5s)) << c.label;
  }
}

TEST(NetworkClient, UnansweredPingsEndTheConnection) {
  NetworkOptions options;
  // A 100 ms ping interval and a 300 ms pong timeout mean the 2 s wait spans about twenty
  // intervals.
  options.ping_interval = 100ms;
  options.pong_timeout = 300ms;
  // A server that answers pings keeps the connection through many intervals; one that has stopped
  // reading loses it once a pong is overdue.
  for (bool answers : {true, false}) {
    LoopbackServer::Options server_options;
    server_options.answer_pings = answers;
    LoopbackServer server(server_options);
    NetworkClient client(server.url(), {}, options);
    EventLog log(client);
    client.connect();
    ASSERT_TRUE(log.wait_for("transport_connected"));
    // The wait returns true only if the connection closed, which must happen just for the server
    // that ignores pings.
    EXPECT_EQ(log.wait_for("transport_closed", 2s), !answers) << "answers pings: " << answers;
    if (answers) {
      // A connection kept alive by pongs still carries frames.
      client.send("leave");
      EXPECT_EQ(server.wait_for_frames(1), std::vector<std::string>{R"({"action": "leave"})"});
      client.close();
    }
    ASSERT_TRUE(client.wait_until_stopped(5s));
  }
}

// A server that accepts TCP connections and then says nothing, reached through wss:// with the
// test authority trusted: a client hangs in its TLS handshake until it is closed.
struct SilentTlsServer {
  // The members are initialised in declaration order: the directory first, then the authority
  // built in it, then the server.
  test::TempDir dir;
  test::TestPki pki{dir.path()};
  LoopbackServer server{LoopbackServer::Options().with_silence()};

  // substr(2) keeps "://..." from the ws URL, so the result is the same address as wss.
  std::string url() const { return "wss" + server.url().substr(2); }
  NetworkOptions options() const {
    NetworkOptions options;
    // Trusts the test authority, so the client gets as far as its TLS handshake and then waits
    // there.
    options.ca_bundle = pki.ca_file();
    return options;
  }
};

TEST(NetworkClient, DroppingTheClientNeverWaitsForAStuckWorker) {
  SilentTlsServer silent;
  auto client = std::make_unique<NetworkClient>(silent.url(), std::vector<std::string>{}, silent.options());
  client->connect();
  ASSERT_TRUE(silent.server.wait_until([&] { return silent.server.accepted() == 1; }));
  // The worker runs under its system name while it hangs in the TLS handshake.
  bool named = false;
  // Scans this process's thread names under /proc. Linux cuts a thread name to 15 characters, so
  // the comparison uses the first 15 characters of NETWORK_THREAD_NAME.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    named = named || name == std::string(NETWORK_THREAD_NAME).substr(0, 15);
  }
  EXPECT_TRUE(named);
  client.reset();  // returns at once; the worker notices the close on its own
  // The server sees the connection end after the reset, without the test waiting on the stuck
  // worker.
  EXPECT_TRUE(silent.server.wait_until([&] { return silent.server.ended_connections() == 1; }));
}

TEST(NetworkClientDeathTest, ProcessEndsWhileAWorkerHangsInTheTlsHandshake) {
  // The "threadsafe" style re-runs the test binary for the child, so the child starts without the
  // parent's threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child must exit with code 0 while a worker is still blocked in the handshake. The empty
  // pattern accepts any output on stderr.
  EXPECT_EXIT(
      {
        // In the game the client is OpenSSL's first user; the test's own TLS server must not
        // initialise OpenSSL before it.
        NetworkClient first_user("ws://127.0.0.1:9/ws");
        SilentTlsServer silent;
        auto* client = new NetworkClient(silent.url(), {}, silent.options());
        client->connect();
        silent.server.wait_until([&] { return silent.server.accepted() == 1; });
        std::this_thread::sleep_for(50ms);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace wz
