/*
 * Makes a throwaway certificate authority and server certificates by running the openssl
 * command-line tool, and runs a WebSocket server on a background io_context thread. Each accepted
 * socket becomes a ServerSession, plain or TLS as chosen by a template flag. A session goes
 * through the TLS handshake, reads the upgrade request, waits the optional delay, accepts, then
 * loops on reads. It reports frames and open/ended deltas through hooks into counters guarded by
 * the server's mutex, which test threads read and wait on. Commands that touch sessions are posted
 * to the io thread, the only thread that uses `sessions_`.
 */
#include "support/loopback_server.h"

#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <stdexcept>

namespace wz::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// Output is discarded, so any nonzero status from the shell throws with the full command. Test
// setup then fails at once instead of going on with missing key or certificate files.
void run_openssl(const std::string& arguments) {
  const std::string command = "openssl " + arguments + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Wraps the path in single quotes so a folder containing spaces reaches openssl as one shell word.
std::string shell_quoted(const std::filesystem::path& path) {
  // Built step by step: GCC 12 at -O2 misreads "'" + string + "'" as an overlapping memcpy.
  std::string out(1, '\'');
  out += path.string();
  out += '\'';
  return out;
}

}  // namespace

// Writes ca.key and ca.pem into the folder. `issue` reads both, so it needs this constructor to
// have succeeded. CA:TRUE with keyCertSign makes ca.pem usable as the trust anchor that `ca_file`
// hands to clients.
TestPki::TestPki(const std::filesystem::path& folder) : folder_(folder) {
  run_openssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj '/CN=Wogen Zorn Test CA'"
              " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
              " -keyout " + shell_quoted(folder_ / "ca.key") + " -out " + shell_quoted(folder_ / "ca.pem"));
}

std::string TestPki::ca_file() const { return (folder_ / "ca.pem").string(); }

// For name "server" this leaves server.ext, server.key, server.csr and server.pem in the folder.
// -CAcreateserial creates the serial file on the first call, so later calls can sign more
// certificates with the same CA.
TestPki::ServerCert TestPki::issue(const std::string& name, const std::string& subject_alt_names) const {
  const auto base = folder_ / name;
  {
    // The inner scope closes the stream, so the extension file is flushed before openssl reads it
    // through -extfile.
    std::ofstream extensions(base.string() + ".ext");
    extensions << "subjectAltName=" << subject_alt_names << "\nbasicConstraints=CA:FALSE\n"
               << "extendedKeyUsage=serverAuth\n";
  }
  run_openssl("req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '/CN=" + name + "' -keyout " +
              shell_quoted(base.string() + ".key") + " -out " + shell_quoted(base.string() + ".csr"));
  run_openssl("x509 -req -days 2 -in " + shell_quoted(base.string() + ".csr") + " -CA " + shell_quoted(folder_ / "ca.pem") +
              " -CAkey " + shell_quoted(folder_ / "ca.key") + " -CAcreateserial -extfile " +
              shell_quoted(base.string() + ".ext") + " -out " + shell_quoted(base.string() + ".pem"));
  // Certificate path first, then key path, matching the fields that Options::with_tls expects.
  return {base.string() + ".pem", base.string() + ".key"};
}

// A common interface, so plain and TLS sessions can sit in one list of weak pointers.
struct LoopbackServer::Session {
  virtual ~Session() = default;
  virtual void start() = 0;
  virtual void send(std::string text) = 0;
  virtual void close() = 0;
};

namespace {

// `count` takes deltas rather than totals, so the server applies them to `open_` and `ended_`
// under its own mutex.
struct SessionHooks {
  std::function<void(const std::string&)> frame;
  std::function<void(int open_delta, int ended_delta)> count;
};

// Every pending handler captures `shared_from_this`, and the server holds only weak pointers. A
// session is therefore freed as soon as no asynchronous operation is left on it.
template <bool Secure>
class ServerSession final : public LoopbackServer::Session,
                            public std::enable_shared_from_this<ServerSession<Secure>> {
  using Layer = std::conditional_t<Secure, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

 public:
  using Hooks = SessionHooks;

  // LayerArgs is the ssl::context for TLS and empty for plain TCP, passed on to the stream's
  // constructor.
  template <typename... LayerArgs>
  ServerSession(const LoopbackServer::Options& options, Hooks hooks, tcp::socket socket, LayerArgs&... args)
      : options_(options), hooks_(std::move(hooks)), ws_(std::move(socket), args...),
        timer_(ws_.get_executor()) {}

  // A failure before the WebSocket opens calls end(false), which counts the connection as ended
  // without ever having been open.
  void start() override {
    if (options_.silent) return wait_for_end_silently();
    if constexpr (Secure) {
      ws_.next_layer().async_handshake(ssl::stream_base::server,
                                       [self = this->shared_from_this()](const beast::error_code& ec) {
                                         if (ec) return self->end(false);
                                         self->read_upgrade();
                                       });
    } else {
      read_upgrade();
    }
  }

  // Beast permits one outstanding write. The queue holds the rest, and only a push into an empty
  // queue starts writing; otherwise the completion handler in `write_next` carries on.
  void send(std::string text) override {
    if (!open_) return;
    queue_.push_back(std::move(text));
    if (queue_.size() == 1) write_next();
  }

  void close() override {
    // Beast allows one close at a time: `close_all` and the server's end may both ask.
    if (!open_ || closing_) return;
    closing_ = true;
    // The handler only keeps the session alive until the close finishes. When the read loop is
    // running, its error path calls end(true) and does the accounting.
    ws_.async_close(websocket::close_code::normal, [self = this->shared_from_this()](const beast::error_code&) {});
  }

 private:
  void wait_for_end_silently() {
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.async_wait(tcp::socket::wait_read, [self = this->shared_from_this()](const beast::error_code&) {
      // Readable with nothing to read (or an error) means the peer has gone; the bytes of a
      // handshake would make it readable too, so look before counting.
      char byte;
      beast::error_code ec;
      auto& s = beast::get_lowest_layer(self->ws_).socket();
      const std::size_t n = s.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, ec);
      if (ec || n == 0) return self->end(false);
      // Data arrived: swallow it and keep waiting.
      std::array<char, 4096> sink;
      // Flags 0 consumes up to 4096 bytes. Without this the socket would stay readable and the
      // next async_wait would fire again at once.
      s.receive(asio::buffer(sink), 0, ec);
      if (ec) return self->end(false);
      self->wait_for_end_silently();
    });
  }

  // The upgrade request is read straight from the TCP or TLS layer into `request_`, so `accept`
  // can answer it. Even a zero delay passes through the timer, and the timer's error code is not
  // checked.
  void read_upgrade() {
    http::async_read(ws_.next_layer(), upgrade_buffer_, request_,
                     [self = this->shared_from_this()](const beast::error_code& ec, std::size_t) {
                       if (ec) return self->end(false);
                       self->timer_.expires_after(self->options_.handshake_delay);
                       self->timer_.async_wait([self](const beast::error_code&) { self->accept(); });
                     });
  }

  // Only after a successful accept does the session count as open. Without `answer_pings` no read
  // is ever started, and Beast answers pings only while a read is in progress.
  void accept() {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.async_accept(request_, [self = this->shared_from_this()](const beast::error_code& ec) {
      if (ec) return self->end(false);
      self->open_ = true;
      self->hooks_.count(1, 0);
      if (self->options_.answer_pings) self->read();
    });
  }

  // Any read error, including the client's normal close, ends the session with was_open true, so
  // the open count drops. Binary frames are discarded without being recorded or echoed.
  void read() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](const beast::error_code& ec, std::size_t) {
      if (ec) return self->end(true);
      if (self->ws_.got_text()) {
        std::string text = beast::buffers_to_string(self->buffer_.data());
        self->hooks_.frame(text);
        if (self->options_.echo) self->send(std::move(text));
      }
      // Empties the buffer so the next message is not appended to this one.
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  // The front string is popped only after its write completes, because the buffer must stay valid
  // while Beast sends it.
  void write_next() {
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front()),
                    [self = this->shared_from_this()](const beast::error_code& ec, std::size_t) {
                      if (ec) return;
                      self->queue_.pop_front();
                      if (!self->queue_.empty()) self->write_next();
                    });
  }

  // Several failure paths can reach this, and `ended_` makes only the first one count. Closing the
  // raw socket cancels pending operations. A failed TLS handshake adds 0 to open and 1 to ended; a
  // dropped open WebSocket adds -1 and 1.
  void end(bool was_open) {
    if (ended_) return;
    ended_ = true;
    open_ = false;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    hooks_.count(was_open ? -1 : 0, 1);
  }

  // Refers to the server's options. The server declares `options_` before `io_`, so it outlives
  // the handlers that `io_` destroys.
  const LoopbackServer::Options& options_;
  Hooks hooks_;
  websocket::stream<Layer> ws_;
  asio::steady_timer timer_;
  beast::flat_buffer upgrade_buffer_;
  http::request<http::string_body> request_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  // True from a successful accept until `end`; `send` and `close` do nothing outside that window.
  bool open_ = false;
  // Set by the first `close`, so a second request does not start another async_close.
  bool closing_ = false;
  bool ended_ = false;
};

}  // namespace

LoopbackServer::LoopbackServer() : LoopbackServer(Options{}) {}

// Port 0 lets the system pick a free port, which is stored before the thread starts, so `port()`
// needs no lock. The first accept is queued before `run`, so the loop has work and does not return
// at once.
LoopbackServer::LoopbackServer(Options options) : options_(std::move(options)), acceptor_(io_) {
  if (options_.tls) {
    tls_.emplace(ssl::context::tls_server);
    tls_->use_certificate_chain_file(options_.tls->cert_file);
    tls_->use_private_key_file(options_.tls->key_file, ssl::context::pem);
  }
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  accept();
  // Every session handler, and every posted command, runs on this one thread.
  thread_ = std::thread([this] { io_.run(); });
}

// Closing is posted, not done here, because `acceptor_` and `sessions_` are used only on the io
// thread.
LoopbackServer::~LoopbackServer() {
  asio::post(io_, [this] {
    beast::error_code ignored;
    acceptor_.close(ignored);
    for (auto& weak : sessions_) {
      if (auto session = weak.lock()) session->close();
    }
  });
  // Give open sessions a moment for their close handshake, then stop whatever is left.
  std::this_thread::sleep_for(20ms);
  // Stopping abandons any unfinished handshakes, and the join keeps handlers from running while
  // members are destroyed.
  io_.stop();
  thread_.join();
}

std::string LoopbackServer::url(const std::string& host) const {
  return std::string(options_.tls ? "wss://" : "ws://") + host + ":" + std::to_string(port_) + "/ws";
}

// All counters and frames change only inside `update` under the mutex. The notification is sent
// after unlocking, so woken waiters can take the lock at once.
void LoopbackServer::changed(const std::function<void()>& update) {
  {
    std::lock_guard lock(mutex_);
    update();
  }
  changed_.notify_all();
}

// Re-arms itself after each connection. Once the acceptor is closed the handler gets an error and
// the loop ends.
void LoopbackServer::accept() {
  acceptor_.async_accept([this](const beast::error_code& ec, tcp::socket socket) {
    if (ec) return;
    changed([this] { ++accepted_; });
    SessionHooks hooks{
        [this](const std::string& text) {
          // With recording off, frames are dropped without taking the lock.
          if (options_.record_frames) changed([&] { frames_.push_back(text); });
        },
        [this](int open_delta, int ended_delta) {
          changed([&] {
            open_ += open_delta;
            ended_ += ended_delta;
          });
        }};
    std::shared_ptr<Session> session;
    if (tls_) {
      session = std::make_shared<ServerSession<true>>(options_, hooks, std::move(socket), *tls_);
    } else {
      session = std::make_shared<ServerSession<false>>(options_, hooks, std::move(socket));
    }
    // Dead sessions are pruned on each accept, so the list does not grow with every ended
    // connection.
    std::erase_if(sessions_, [](const std::weak_ptr<Session>& weak) { return weak.expired(); });
    sessions_.push_back(session);
    session->start();
    accept();
  });
}

std::vector<std::string> LoopbackServer::frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

// On timeout it returns whatever has arrived, possibly fewer than `count`, so callers must check
// the size.
std::vector<std::string> LoopbackServer::wait_for_frames(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
  return frames_;
}

int LoopbackServer::accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

int LoopbackServer::open_connections() const {
  std::lock_guard lock(mutex_);
  return open_;
}

int LoopbackServer::ended_connections() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

bool LoopbackServer::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const {
  // The condition reads the server's state through its own (locking) getters, so poll briefly
  // instead of waiting on the condition variable with the lock held.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::unique_lock lock(mutex_);
    // Wakes on any change or after 5 ms, then reruns the condition without the lock.
    changed_.wait_for(lock, 5ms);
  }
  return true;
}

void LoopbackServer::send_to_all(const std::string& text) {
  // `text` is copied into the handler because the caller's string may be gone by the time the io
  // thread runs it. Sessions not yet open drop it.
  asio::post(io_, [this, text] {
    for (auto& weak : sessions_) {
      if (auto session = weak.lock()) session->send(text);
    }
  });
}

void LoopbackServer::close_all() {
  asio::post(io_, [this] {
    for (auto& weak : sessions_) {
      if (auto session = weak.lock()) session->close();
    }
  });
}

// The listener is closed before returning, so connecting to the port is refused unless something
// else binds it meanwhile.
unsigned short refused_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const unsigned short port = acceptor.local_endpoint().port();
  acceptor.close();
  return port;
}

}  // namespace wz::test
