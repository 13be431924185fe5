#include "network/network_client.h"

#include "network/message_queue.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace wz {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

std::optional<WebSocketUrl> parse_websocket_url(std::string_view url) {
  WebSocketUrl out;
  std::string_view rest;
  if (url.starts_with("wss://")) {
    out.secure = true;
    rest = url.substr(6);
  } else if (url.starts_with("ws://")) {
    rest = url.substr(5);
  } else {
    return std::nullopt;
  }
  for (char c : url) {
    // Blanks, control characters and non-ASCII bytes would have to be percent-encoded; a fragment
    // has no meaning for a WebSocket URL.
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F || c == '#') return std::nullopt;
  }
  const std::size_t authority_end = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, authority_end);
  std::string_view target = authority_end == std::string_view::npos ? "" : rest.substr(authority_end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view host;
  std::string_view port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return std::nullopt;
      port = after.substr(1);
      if (port.empty()) return std::nullopt;
    }
    boost::system::error_code ec;
    asio::ip::make_address_v6(std::string(host), ec);
    if (ec) return std::nullopt;
  } else {
    const std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    }
    for (char c : host) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_')) return std::nullopt;
    }
  }
  if (host.empty()) return std::nullopt;
  if (!port.empty()) {
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    const int number = std::stoi(std::string(port));
    if (number < 1 || number > 65535) return std::nullopt;
  }
  out.host = std::string(host);
  out.port = port.empty() ? (out.secure ? "443" : "80") : std::string(port);
  out.target = target.empty() ? "/" : (target.starts_with('?') ? "/" + std::string(target) : std::string(target));
  out.host_header = std::string(authority.starts_with('[') ? authority.substr(0, authority.find(']') + 1) : host);
  if (!port.empty()) out.host_header += ":" + std::string(port);
  return out;
}

namespace detail {

// One attempt's WebSocket connection. It runs on the worker thread alone; other threads only post
// to its io_context, which the object owns, so nothing of it is ever touched after the worker drops
// it. All its callbacks reach the client through ClientCore.
class Connection {
 public:
  virtual ~Connection() = default;
  // Blocks until the attempt failed to open or the opened connection ended.
  virtual void run() = 0;
  // Any thread, under ClientCore::write_mutex: ends the attempt or connection.
  virtual void cancel() = 0;
  // Any thread, under ClientCore::write_mutex: false when the connection has already ended.
  virtual bool post_write(std::string frame) = 0;
  // Worker thread, under ClientCore::write_mutex: queues a frame behind those already queued.
  virtual void write_locked(std::string frame) = 0;
};

struct ClientCore {
  ClientCore(std::vector<std::string> urls_, NetworkOptions options_)
      : urls(std::move(urls_)), options(std::move(options_)) {}

  const std::vector<std::string> urls;
  const NetworkOptions options;
  MessageQueue<Message> events;
  MessageQueue<Message> pending;

  // Guards the choice between writing and holding, every write's start, the whole open-time flush,
  // the switch of `closing`, `socket`, and the posting of transport events. It is never held while
  // anything waits for the network.
  std::mutex write_mutex;
  std::shared_ptr<Connection> socket;
  std::atomic<bool> connected{false};
  std::atomic<bool> closing{false};

  // The worker's own.
  bool _attempt_opened = false;
  std::string _last_error;

  std::mutex thread_mutex;
  std::condition_variable thread_done;
  bool thread_running = false;

  // A transport event, unless `close` has come: after `close` returns none may appear.
  void post_transport(Message event) {
    std::lock_guard lock(write_mutex);
    if (closing) return;
    events.push(std::move(event));
  }

  // Worker thread, on the connection's io_context. False when `close` came first: then the
  // attempt must not open.
  bool _on_open(Connection& connection) {
    std::lock_guard lock(write_mutex);
    if (closing) return false;
    _attempt_opened = true;
    connected = true;
    events.push(Message{{"event", "transport_connected"}});
    while (auto message = pending.try_take()) connection.write_locked(write_message(*message));
    return true;
  }

  void _on_message(Connection&, std::string_view raw) {
    if (auto message = read_frame(raw)) events.push(std::move(*message));
  }

  void _on_error(Connection&, std::string text) {
    if (!closing) _last_error = std::move(text);
  }

  void _on_close(Connection&) { connected = false; }

  void _run();
};

namespace {

std::string describe(const boost::system::error_code& ec) {
  if (ec == beast::error::timeout) return "Zeitüberschreitung";
  return ec.message();
}

bool set_server_name(SSL* handle, const std::string& host) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
  return SSL_set_tlsext_host_name(handle, host.c_str()) == 1;
#pragma GCC diagnostic pop
}

template <bool Secure>
class Session final : public Connection {
  using Layer = std::conditional_t<Secure, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

 public:
  Session(ClientCore& core, std::string url)
      : core_(core),
        url_text_(std::move(url)),
        url_(*parse_websocket_url(url_text_)),
        ssl_context_(ssl::context::tls_client),
        resolver_(io_),
        ws_(make_stream()),
        ping_timer_(io_),
        pong_timer_(io_),
        close_timer_(io_) {}

  void run() override {
    start();
    io_.run();
  }

  void cancel() override {
    asio::post(io_, [this] { on_cancel(); });
  }

  // The frame joins the queue at once, so a `close` right after it (the "leave" of a player who
  // goes) still lets it out before the close frame.
  bool post_write(std::string frame) override {
    if (ended_) return false;
    queue_.push_back(std::move(frame));
    asio::post(io_, [this] {
      std::lock_guard lock(core_.write_mutex);
      if (!writing_) start_write_locked();
    });
    return true;
  }

  void write_locked(std::string frame) override {
    if (!opened_ || finishing_) return;
    queue_.push_back(std::move(frame));
    if (!writing_) start_write_locked();
  }

 private:
  websocket::stream<Layer> make_stream() {
    if constexpr (Secure) {
      return websocket::stream<Layer>(io_, ssl_context_);
    } else {
      return websocket::stream<Layer>(io_);
    }
  }

  beast::tcp_stream& tcp() { return beast::get_lowest_layer(ws_); }

  std::string where() const { return url_.host_header; }

  void fail(const boost::system::error_code& ec, std::string_view phase) {
    if (finishing_) return;
    core_._on_error(*this, std::string(phase) + " mit " + where() + " fehlgeschlagen: " + describe(ec));
    shutdown();
  }

  void start() {
    if constexpr (Secure) {
      boost::system::error_code ec;
      ssl_context_.set_verify_mode(ssl::verify_peer, ec);
      if (!ec) ssl_context_.load_verify_file(core_.options.ca_bundle, ec);
      if (ec) {
        core_._on_error(*this, "Zertifikatsliste " + core_.options.ca_bundle + " nicht lesbar: " + ec.message());
        return shutdown();
      }
      // The stream's SSL object was made before the context got its settings, so it gets the
      // verify mode itself; without it a failed verification would be ignored.
      ws_.next_layer().set_verify_mode(ssl::verify_peer, ec);
      if (ec) {
        core_._on_error(*this, "TLS-Einrichtung für " + where() + " fehlgeschlagen: " + ec.message());
        return shutdown();
      }
      ws_.next_layer().set_verify_callback(ssl::host_name_verification(url_.host));
      boost::system::error_code not_an_address;
      asio::ip::make_address(url_.host, not_an_address);
      // Server Name Indication carries host names only, never address literals.
      if (not_an_address && !set_server_name(ws_.next_layer().native_handle(), url_.host)) {
        core_._on_error(*this, "TLS-Einrichtung für " + where() + " fehlgeschlagen");
        return shutdown();
      }
    }
    // Looked up on this worker itself: Asio's asynchronous lookup keeps a thread of its own for as
    // long as the connection lives, and getaddrinfo cannot be interrupted either way (`close` still
    // returns at once, since nothing waits for this worker).
    boost::system::error_code lookup_error;
    const tcp::resolver::results_type results = resolver_.resolve(url_.host, url_.port, lookup_error);
    on_resolve(lookup_error, results);
  }

  void on_resolve(const boost::system::error_code& ec, const tcp::resolver::results_type& results) {
    if (ec) return fail(ec, "Namensauflösung");
    if (finishing_) return;
    tcp().expires_after(core_.options.connect_timeout);
    tcp().async_connect(results, [this](const boost::system::error_code& error, const tcp::endpoint&) {
      on_connect(error);
    });
  }

  void on_connect(const boost::system::error_code& ec) {
    if (ec) return fail(ec, "Verbindungsaufbau");
    if (finishing_) return;
    // Requests are small and often come in pairs: Nagle would hold the second for the server's ACK.
    boost::system::error_code ignored;
    tcp().socket().set_option(tcp::no_delay(true), ignored);
    if constexpr (Secure) {
      tcp().expires_after(core_.options.tls_timeout);
      ws_.next_layer().async_handshake(ssl::stream_base::client,
                                       [this](const boost::system::error_code& error) { on_tls_handshake(error); });
    } else {
      start_websocket_handshake();
    }
  }

  void on_tls_handshake(const boost::system::error_code& ec) {
    if (ec) return fail(ec, "TLS-Handshake");
    if (finishing_) return;
    start_websocket_handshake();
  }

  void start_websocket_handshake() {
    // From here the WebSocket layer keeps the time: the handshake limit, and for the close
    // handshake the same; keep-alive is ours, with its own intervals.
    tcp().expires_never();
    ws_.set_option(websocket::stream_base::timeout{core_.options.handshake_timeout, websocket::stream_base::none(),
                                                   false});
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.set(beast::http::field::user_agent, "wogenzorn"); }));
    ws_.read_message_max(1 << 20);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) on_pong();
    });
    ws_.async_handshake(url_.host_header, url_.target,
                        [this](const boost::system::error_code& ec) { on_handshake(ec); });
  }

  void on_handshake(const boost::system::error_code& ec) {
    if (ec) return fail(ec, "WebSocket-Handshake");
    if (finishing_) return;
    opened_ = true;
    if (!core_._on_open(*this)) {
      opened_ = false;
      return shutdown();
    }
    read();
    schedule_ping();
  }

  void read() {
    ws_.async_read(buffer_, [this](const boost::system::error_code& ec, std::size_t) { on_read(ec); });
  }

  void on_read(const boost::system::error_code& ec) {
    if (ec) {
      if (ec != websocket::error::closed) return fail(ec, "Verbindung");
      return shutdown();
    }
    if (finishing_) return;
    // Only text frames carry messages; binary frames are ignored.
    if (ws_.got_text()) core_._on_message(*this, beast::buffers_to_string(buffer_.data()));
    buffer_.consume(buffer_.size());
    read();
  }

  // Under write_mutex. Only frames queued before `close` are in the queue: afterwards `send`
  // holds and the flush never runs.
  void start_write_locked() {
    if (finishing_) queue_.clear();
    if (queue_.empty()) return maybe_close_locked();
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front()),
                    [this](const boost::system::error_code& ec, std::size_t) { on_write(ec); });
  }

  void on_write(const boost::system::error_code& ec) {
    {
      std::lock_guard lock(core_.write_mutex);
      writing_ = false;
      if (!ec) {
        if (!queue_.empty()) queue_.pop_front();
        start_write_locked();
        return;
      }
      // A failed write ends the connection; what is still queued is dropped with it, since a
      // connection that has opened is never tried again.
      queue_.clear();
    }
    fail(ec, "Senden an");
  }

  void schedule_ping() {
    ping_timer_.expires_after(core_.options.ping_interval);
    ping_timer_.async_wait([this](const boost::system::error_code& ec) {
      if (ec || finishing_) return;
      send_ping();
      schedule_ping();
    });
  }

  void send_ping() {
    if (ping_in_flight_ || close_started_) return;
    ping_in_flight_ = true;
    ws_.async_ping({}, [this](const boost::system::error_code& ec) {
      ping_in_flight_ = false;
      if (ec) return fail(ec, "Ping an");
      std::lock_guard lock(core_.write_mutex);
      maybe_close_locked();
    });
    if (!awaiting_pong_) {
      awaiting_pong_ = true;
      pong_timer_.expires_after(core_.options.pong_timeout);
      pong_timer_.async_wait([this](const boost::system::error_code& ec) {
        if (ec || !awaiting_pong_ || finishing_) return;
        core_._on_error(*this, "Keine Antwort von " + where() + " (Ping ohne Pong)");
        shutdown();
      });
    }
  }

  void on_pong() {
    awaiting_pong_ = false;
    pong_timer_.cancel();
  }

  void on_cancel() {
    close_requested_ = true;
    if (finishing_) return;
    // An open connection says goodbye with a close frame (the WebSocket timeout bounds the wait);
    // anything earlier is simply cut off, so a half-made attempt never opens.
    if (!opened_) return shutdown();
    // Frames already queued go first, but a peer that stops reading cannot hold the end up.
    close_timer_.expires_after(core_.options.handshake_timeout);
    close_timer_.async_wait([this](const boost::system::error_code& ec) {
      if (!ec) shutdown();
    });
    std::lock_guard lock(core_.write_mutex);
    maybe_close_locked();
  }

  void maybe_close_locked() {
    if (close_requested_ && !finishing_ && !writing_ && queue_.empty() && !ping_in_flight_) start_close();
  }

  void start_close() {
    if (close_started_) return;
    close_started_ = true;
    ping_timer_.cancel();
    pong_timer_.cancel();
    ws_.async_close(websocket::close_code::normal, [this](const boost::system::error_code&) { shutdown(); });
  }

  // Ends everything that is outstanding, so that io_.run() returns.
  void shutdown() {
    if (finishing_) return;
    finishing_ = true;
    ended_ = true;
    boost::system::error_code ignored;
    ping_timer_.cancel();
    pong_timer_.cancel();
    close_timer_.cancel();
    resolver_.cancel();
    tcp().socket().shutdown(tcp::socket::shutdown_both, ignored);
    tcp().close();
    if (opened_) core_._on_close(*this);
    // Stream internals (the WebSocket layer's handshake timer among them) may still wait; nothing
    // outstanding matters any more, so let run() return now.
    io_.stop();
  }

  ClientCore& core_;
  const std::string url_text_;
  const WebSocketUrl url_;
  // Declared first among the I/O objects so that it is destroyed last.
  asio::io_context io_{1};
  ssl::context ssl_context_;
  tcp::resolver resolver_;
  websocket::stream<Layer> ws_;
  asio::steady_timer ping_timer_;
  asio::steady_timer pong_timer_;
  asio::steady_timer close_timer_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;  // under write_mutex
  bool writing_ = false;           // under write_mutex
  bool opened_ = false;
  bool finishing_ = false;
  bool ping_in_flight_ = false;
  bool awaiting_pong_ = false;
  bool close_requested_ = false;
  bool close_started_ = false;
  std::atomic<bool> ended_{false};
};

// Stands in for an attempt whose URL is not a WebSocket URL: it fails at once.
class InvalidUrl final : public Connection {
 public:
  InvalidUrl(ClientCore& core, std::string url) : core_(core), url_(std::move(url)) {}
  void run() override { core_._on_error(*this, "Ungültige Server-Adresse: " + url_); }
  void cancel() override {}
  bool post_write(std::string) override { return false; }
  void write_locked(std::string) override {}

 private:
  ClientCore& core_;
  std::string url_;
};

std::shared_ptr<Connection> make_connection(ClientCore& core, const std::string& url) {
  const auto parsed = parse_websocket_url(url);
  if (!parsed) return std::make_shared<InvalidUrl>(core, url);
  if (parsed->secure) return std::make_shared<Session<true>>(core, url);
  return std::make_shared<Session<false>>(core, url);
}

}  // namespace

void ClientCore::_run() {
  for (std::size_t i = 0; i < urls.size(); ++i) {
    if (closing) return;
    _attempt_opened = false;
    _last_error.clear();
    if (i > 0) post_transport(Message{{"event", "transport_retry"}, {"url", urls[i]}});
    std::shared_ptr<Connection> connection = make_connection(*this, urls[i]);
    {
      std::lock_guard lock(write_mutex);
      if (closing) return;
      socket = connection;
    }
    connection->run();
    {
      // The worker holds the last reference, so the connection and its io_context always end
      // here, on this thread, and never on a thread that must not wait.
      std::lock_guard lock(write_mutex);
      socket.reset();
    }
    connection.reset();
    if (closing) return;
    if (_attempt_opened) {
      post_transport(Message{{"event", "transport_closed"}});
      return;
    }
  }
  post_transport(Message{{"event", "transport_error"},
                         {"message", _last_error.empty() ? "Kein Spielserver erreichbar." : _last_error}});
}

}  // namespace detail

namespace {

std::vector<std::string> without_repeats(std::string url, std::vector<std::string> fallback_urls) {
  std::vector<std::string> urls{std::move(url)};
  for (auto& candidate : fallback_urls) {
    if (std::find(urls.begin(), urls.end(), candidate) == urls.end()) urls.push_back(std::move(candidate));
  }
  return urls;
}

void prepare_openssl() {
  // A detached worker may still be inside OpenSSL when the process exits; OpenSSL's own exit
  // handler would free what that worker uses. The process's end reclaims the memory anyway.
  static std::once_flag once;
  std::call_once(once, [] { OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr); });
}

}  // namespace

NetworkClient::NetworkClient(std::string url, std::vector<std::string> fallback_urls, NetworkOptions options)
    : core_(std::make_shared<detail::ClientCore>(without_repeats(std::move(url), std::move(fallback_urls)),
                                                 std::move(options))) {
  prepare_openssl();
}

NetworkClient::~NetworkClient() { close(); }

void NetworkClient::connect() {
  {
    std::lock_guard lock(core_->thread_mutex);
    if (core_->thread_running) return;
    core_->thread_running = true;
  }
  {
    std::lock_guard lock(core_->write_mutex);
    core_->closing = false;
  }
  // The worker owns a share of the state, so it never touches freed memory however long it
  // outlives this client; detached, it never keeps the process alive.
  std::thread([core = core_] {
    std::string name(NETWORK_THREAD_NAME);
    name.resize(std::min<std::size_t>(name.size(), 15));
    pthread_setname_np(pthread_self(), name.c_str());
    core->_run();
    std::lock_guard lock(core->thread_mutex);
    core->thread_running = false;
    core->thread_done.notify_all();
  }).detach();
}

void NetworkClient::send(std::string_view action, const Members& members) {
  const Message message = make_message(action, members);
  std::lock_guard lock(core_->write_mutex);
  if (core_->connected && core_->socket) {
    if (core_->socket->post_write(write_message(message))) return;
    core_->connected = false;
  }
  core_->pending.push(message);
}

std::vector<Message> NetworkClient::poll() { return core_->events.take_all(); }

std::size_t NetworkClient::queued_events() const { return core_->events.size(); }

void NetworkClient::close() {
  std::lock_guard lock(core_->write_mutex);
  core_->closing = true;
  if (core_->socket) core_->socket->cancel();
  core_->connected = false;
}

const std::vector<std::string>& NetworkClient::urls() const { return core_->urls; }
bool NetworkClient::connected() const { return core_->connected; }
bool NetworkClient::closing() const { return core_->closing; }

bool NetworkClient::wait_until_stopped(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(core_->thread_mutex);
  return core_->thread_done.wait_for(lock, timeout, [&] { return !core_->thread_running; });
}

}  // namespace wz
