#include "game_server.h"

#include "bot_player.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

#include <cstdio>
#include <deque>
#include <stdexcept>

namespace wz {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

std::mutex log_mutex;

void write_log_line(std::string_view line) {
  std::lock_guard lock(log_mutex);
  std::fprintf(stderr, "wogenzorn-server: %.*s\n", static_cast<int>(line.size()), line.data());
}

std::string describe(const tcp::endpoint& endpoint) {
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace

struct GameServer::Shared {
  Shared(const ServerOptions& o, Lobby& l, ssl::context* s, std::atomic<size_t>& c)
      : options(o), lobby(l), ssl_context(s), connections(c) {}

  const ServerOptions& options;
  Lobby& lobby;
  ssl::context* ssl_context;
  std::atomic<size_t>& connections;
  std::atomic<std::uint64_t> next_id{1};

  void log(std::string_view line) const {
    if (options.log) write_log_line(line);
  }
};

namespace {

using PlainStream = beast::tcp_stream;
using TlsStream = ssl::stream<beast::tcp_stream>;

// One client from the TCP accept to the end of its WebSocket. Every handler runs on the
// connection's strand, so its members need no lock; the lobby reaches it only through the outbox,
// which posts onto that strand.
template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
 public:
  static constexpr bool TLS = std::is_same_v<Stream, TlsStream>;

  Connection(tcp::socket&& socket, std::shared_ptr<GameServer::Shared> shared)
      : shared_(std::move(shared)),
        ws_(make_stream(std::move(socket), *shared_)),
        idle_timer_(ws_.get_executor()),
        id_(shared_->next_id++) {
    ++shared_->connections;
  }

  ~Connection() { --shared_->connections; }

  void start() {
    beast::error_code ec;
    const tcp::endpoint remote = beast::get_lowest_layer(ws_).socket().remote_endpoint(ec);
    shared_->log("#" + std::to_string(id_) + " connected from " + (ec ? std::string("?") : describe(remote)));
    net::dispatch(ws_.get_executor(), [self = this->shared_from_this()] { self->on_start(); });
  }

 private:
  static websocket::stream<Stream> make_stream(tcp::socket&& socket, GameServer::Shared& shared) {
    if constexpr (TLS) {
      return websocket::stream<Stream>(std::move(socket), *shared.ssl_context);
    } else {
      return websocket::stream<Stream>(std::move(socket));
    }
  }

  const ServerOptions& options() const { return shared_->options; }

  void on_start() {
    beast::get_lowest_layer(ws_).expires_after(options().handshake_limit);
    if constexpr (TLS) {
      ws_.next_layer().async_handshake(ssl::stream_base::server,
                                       [self = this->shared_from_this()](beast::error_code ec) {
                                         if (ec) return self->fail(ec, "tls handshake");
                                         self->read_request();
                                       });
    } else {
      read_request();
    }
  }

  void read_request() {
    parser_.emplace();
    parser_->header_limit(8 * 1024);
    parser_->body_limit(1024);
    http::async_read(ws_.next_layer(), buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, size_t) { self->on_request(ec); });
  }

  void on_request(beast::error_code ec) {
    if (ec) return fail(ec, "http request");
    http::request<http::string_body> request = parser_->release();
    parser_.reset();
    const std::string_view target(request.target().data(), request.target().size());
    const std::string_view path = target.substr(0, target.find('?'));
    if (path != "/ws") return reject(http::status::not_found, "Not Found\n", request.version());
    if (!websocket::is_upgrade(request)) {
      return reject(http::status::upgrade_required, "WebSocket only\n", request.version());
    }

    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = options().handshake_limit;
    // Beast pings after half the idle time without traffic and gives up after the other half.
    timeout.idle_timeout = 2 * options().ping_after;
    timeout.keep_alive_pings = true;
    ws_.set_option(timeout);
    ws_.read_message_max(options().max_message_bytes);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, "wogenzorn-server"); }));
    ws_.async_accept(request, [self = this->shared_from_this()](beast::error_code accept_ec) {
      if (accept_ec) return self->fail(accept_ec, "websocket handshake");
      self->on_open();
    });
  }

  void reject(http::status status, std::string body, unsigned version) {
    shared_->log("#" + std::to_string(id_) + " refused with HTTP " + std::to_string(static_cast<unsigned>(status)));
    auto response = std::make_shared<http::response<http::string_body>>(status, version);
    response->set(http::field::server, "wogenzorn-server");
    response->set(http::field::content_type, "text/plain");
    response->keep_alive(false);
    response->body() = std::move(body);
    response->prepare_payload();
    http::async_write(ws_.next_layer(), *response,
                      [self = this->shared_from_this(), response](beast::error_code, size_t) {
                        beast::error_code ignored;
                        beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
                        beast::get_lowest_layer(self->ws_).close();
                      });
  }

  void on_open() {
    std::weak_ptr<Connection> weak = this->shared_from_this();
    const auto executor = ws_.get_executor();
    player_ = shared_->lobby.enter([weak, executor](Frame frame) {
      net::post(executor, [weak, frame = std::move(frame)]() mutable {
        if (auto self = weak.lock()) self->send(std::move(frame));
      });
    });
    shared_->log("#" + std::to_string(id_) + " websocket open");
    idle_timer_.expires_after(options().idle_limit);
    idle_timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (ec || self->closing_ || self->player_->ever_seated()) return;
      self->shared_->log("#" + std::to_string(self->id_) + " idle without a room, closing");
      self->close(websocket::close_code::policy_error);
    });
    read_next();
  }

  void read_next() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec) return on_closed(ec);
    if (ws_.got_text()) {
      const auto data = buffer_.cdata();
      shared_->lobby.handle_text(*player_, std::string_view(static_cast<const char*>(data.data()), data.size()));
    } else {
      shared_->lobby.refuse(*player_, lobby_text::BINARY_FRAME);
    }
    buffer_.consume(buffer_.size());
    read_next();
  }

  void send(Frame frame) {
    if (closing_) return;
    if (queue_.size() >= options().max_queued_frames) {
      shared_->log("#" + std::to_string(id_) + " does not read its messages, dropping it");
      closing_ = true;
      beast::get_lowest_layer(ws_).close();  // the pending read fails and cleans up
      return;
    }
    queue_.push_back(std::move(frame));
    if (queue_.size() == 1) write_next();
  }

  void write_next() {
    ws_.text(true);
    ws_.async_write(net::buffer(*queue_.front()), [self = this->shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return;  // the read side sees the failure too and ends the connection
      self->queue_.pop_front();
      if (!self->queue_.empty() && !self->closing_) self->write_next();
    });
  }

  void close(websocket::close_code code) {
    if (closing_) return;
    closing_ = true;
    ws_.async_close(code, [self = this->shared_from_this()](beast::error_code) {});
  }

  void on_closed(beast::error_code ec) {
    closing_ = true;
    idle_timer_.cancel();
    if (player_) {
      shared_->lobby.disconnect(*player_);
      player_.reset();
    }
    const bool clean = ec == websocket::error::closed || ec == net::error::eof;
    shared_->log("#" + std::to_string(id_) + (clean ? " closed" : " dropped: " + ec.message()));
  }

  void fail(beast::error_code ec, const char* step) {
    if (ec == net::error::operation_aborted) return;
    if (ec == http::error::end_of_stream) {
      shared_->log("#" + std::to_string(id_) + " closed without a request");
      return;
    }
    shared_->log("#" + std::to_string(id_) + " " + step + " failed: " + ec.message());
  }

  std::shared_ptr<GameServer::Shared> shared_;
  websocket::stream<Stream> ws_;
  net::steady_timer idle_timer_;
  std::uint64_t id_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Lobby::Player> player_;
  std::deque<Frame> queue_;
  bool closing_ = false;
};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(net::io_context& ioc, tcp::endpoint endpoint, std::shared_ptr<GameServer::Shared> shared)
      : ioc_(ioc), acceptor_(net::make_strand(ioc)), retry_timer_(acceptor_.get_executor()), shared_(std::move(shared)) {
    beast::error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) throw std::runtime_error("cannot listen on " + describe(endpoint) + ": " + ec.message());
  }

  unsigned short port() const { return acceptor_.local_endpoint().port(); }

  void start() { accept_next(); }

  void stop() {
    net::dispatch(acceptor_.get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      self->acceptor_.close(ignored);
      self->retry_timer_.cancel();
    });
  }

 private:
  void accept_next() {
    acceptor_.async_accept(net::make_strand(ioc_), [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
      self->on_accept(ec, std::move(socket));
    });
  }

  void on_accept(beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec) {
      // Usually out of file descriptors: wait a moment instead of spinning.
      shared_->log(std::string("accept failed: ") + ec.message());
      retry_timer_.expires_after(std::chrono::milliseconds(100));
      retry_timer_.async_wait([self = shared_from_this()](beast::error_code wait_ec) {
        if (!wait_ec) self->accept_next();
      });
      return;
    }
    if (shared_->connections.load() >= shared_->options.max_connections) {
      shared_->log("connection limit reached, refusing a client");
      beast::error_code ignored;
      socket.close(ignored);
    } else if (shared_->ssl_context) {
      std::make_shared<Connection<TlsStream>>(std::move(socket), shared_)->start();
    } else {
      std::make_shared<Connection<PlainStream>>(std::move(socket), shared_)->start();
    }
    accept_next();
  }

  net::io_context& ioc_;
  tcp::acceptor acceptor_;
  net::steady_timer retry_timer_;
  std::shared_ptr<GameServer::Shared> shared_;
};

std::unique_ptr<ssl::context> make_tls_context(const ServerOptions& options) {
  if (options.tls_cert_file.empty() && options.tls_key_file.empty()) return nullptr;
  if (options.tls_cert_file.empty() || options.tls_key_file.empty()) {
    throw std::runtime_error("--tls-cert and --tls-key must be given together");
  }
  auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  beast::error_code ec;
  context->use_certificate_chain_file(options.tls_cert_file, ec);
  if (ec) throw std::runtime_error("cannot read certificate " + options.tls_cert_file + ": " + ec.message());
  context->use_private_key_file(options.tls_key_file, ssl::context::pem, ec);
  if (ec) throw std::runtime_error("cannot read private key " + options.tls_key_file + ": " + ec.message());
  if (SSL_CTX_check_private_key(context->native_handle()) != 1) {
    throw std::runtime_error("the private key does not match the certificate");
  }
  return context;
}

LobbyOptions lobby_options(const ServerOptions& options, std::function<void(const std::string&)> on_room_waiting) {
  LobbyOptions result;
  result.max_rooms = options.max_rooms;
  result.waiting_room_limit = options.waiting_room_limit;
  result.idle_match_limit = options.idle_match_limit;
  result.failed_joins_per_minute = options.failed_joins_per_minute;
  if (options.log) result.log = write_log_line;
  if (options.bots_after) result.on_room_waiting = std::move(on_room_waiting);
  return result;
}

// Closes the rooms that nobody uses and forgets old join failures, every `period` until the server
// stops. A room thus lives at most one period beyond its limit.
void sweep_lobby(net::io_context& ioc, Lobby& lobby, std::chrono::milliseconds period) {
  auto timer = std::make_shared<net::steady_timer>(ioc, period);
  timer->async_wait([&ioc, &lobby, period, timer](beast::error_code ec) {
    if (ec) return;
    lobby.expire();
    sweep_lobby(ioc, lobby, period);
  });
}

std::chrono::milliseconds sweep_period(const ServerOptions& options) {
  std::chrono::milliseconds period{5000};
  for (const std::chrono::milliseconds limit : {options.waiting_room_limit, options.idle_match_limit}) {
    if (limit.count() > 0) period = std::min(period, limit / 4);
  }
  return std::max(period, std::chrono::milliseconds(10));
}

}  // namespace

GameServer::GameServer(ServerOptions options)
    : options_(std::move(options)),
      lobby_(lobby_options(options_, [this](const std::string& code) { schedule_bot(code); })),
      ssl_(make_tls_context(options_)) {
  shared_ = std::make_shared<Shared>(options_, lobby_, ssl_.get(), connections_);
  beast::error_code ec;
  const net::ip::address address = net::ip::make_address(options_.host, ec);
  if (ec) throw std::runtime_error("not an IP address: " + options_.host);
  auto listener = std::make_shared<Listener>(ioc_, tcp::endpoint(address, options_.port), shared_);
  port_ = listener->port();
  stop_listening_ = [weak = std::weak_ptr<Listener>(listener)] {
    if (auto l = weak.lock()) l->stop();
  };
  listener->start();
  shared_->log(std::string("listening on ") + (ssl_ ? "wss://" : "ws://") +
               (address.is_v6() ? "[" + options_.host + "]" : options_.host) + ":" + std::to_string(port_) + "/ws" +
               (options_.bots_after ? " with computer opponents" : ""));
}

GameServer::~GameServer() { stop(); }

void GameServer::start() {
  sweep_lobby(ioc_, lobby_, sweep_period(options_));
  unsigned count = options_.threads ? options_.threads : std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { ioc_.run(); });
}

void GameServer::wait() {
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void GameServer::stop() {
  std::call_once(stopped_, [this] {
    if (stop_listening_) stop_listening_();
    ioc_.stop();
    wait();
    // Bots and outboxes hold each other through the rooms; ending every room releases them.
    lobby_.close_all();
    std::lock_guard lock(bots_mutex_);
    bots_.clear();
  });
}

void GameServer::schedule_bot(const std::string& code) {
  auto timer = std::make_shared<net::steady_timer>(ioc_, *options_.bots_after);
  timer->async_wait([this, timer, code](beast::error_code ec) {
    if (ec || !lobby_.is_waiting(code)) return;
    auto bot = std::make_shared<BotPlayer>(net::make_strand(ioc_), lobby_, options_.bot_move_delay,
                                           [this](const std::shared_ptr<BotPlayer>& done) {
                                             std::lock_guard lock(bots_mutex_);
                                             bots_.erase(done);
                                           });
    {
      std::lock_guard lock(bots_mutex_);
      bots_.insert(bot);
    }
    shared_->log("room " + code + " gets a computer opponent");
    bot->start(code);
  });
}

}  // namespace wz
