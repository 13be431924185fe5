/*
 * Runs the WebSocket game server. A Listener accepts TCP sockets on its strand, applies the total
 * and per-address limits kept in Shared, and creates one Connection per socket, plain or TLS. Each
 * Connection reads the HTTP upgrade, settles the client's address, accepts the WebSocket, and then
 * reads messages into its FrameReader while writing the lobby's frames from a queue. Idle and
 * drain timers end connections that sit without a room or stop reading. GameServer owns the
 * io_context, lobby, TLS context and threads, schedules a periodic lobby sweep and, when
 * bots_after is set, a BotPlayer for rooms left waiting.
 */
#include "game_server.h"

#include "bot_player.h"
#include "frame_reader.h"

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

#include <algorithm>
#include <cstdio>
#include <list>
#include <stdexcept>
#include <unordered_map>

namespace wz {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

// Serialises log lines from all io threads so that lines from different connections never
// interleave.
std::mutex log_mutex;

void write_log_line(std::string_view line) {
  std::lock_guard lock(log_mutex);
  std::fprintf(stderr, "wogenzorn-server: %.*s\n", static_cast<int>(line.size()), line.data());
}

std::string describe(const tcp::endpoint& endpoint) {
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace

// State shared by the listener and every connection: references into GameServer, the parsed proxy
// list and the per-address counts. Construction throws on any trusted proxy entry that is not an
// IP address.
struct GameServer::Shared {
  Shared(const ServerOptions& o, Lobby& l, ssl::context* s, std::atomic<size_t>& c)
      : options(o), lobby(l), ssl_context(s), connections(c) {
    for (const std::string& proxy : options.trusted_proxies) {
      beast::error_code ec;
      const net::ip::address address = net::ip::make_address(proxy, ec);
      if (ec) throw std::runtime_error("not an IP address: " + proxy);
      trusted_proxies.push_back(plain_address(address));
    }
  }

  const ServerOptions& options;
  Lobby& lobby;
  ssl::context* ssl_context;
  std::atomic<size_t>& connections;
  // Each connection takes the next id for its log tag: #1, #2 and so on.
  std::atomic<std::uint64_t> next_id{1};
  std::vector<net::ip::address> trusted_proxies;

  void log(std::string_view line) const {
    if (options.log) write_log_line(line);
  }

  // An IPv4 client reached over an IPv6 socket counts as its IPv4 address.
  static net::ip::address plain_address(const net::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
      return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
    }
    return address;
  }

  bool is_trusted_proxy(const net::ip::address& address) const {
    return std::find(trusted_proxies.begin(), trusted_proxies.end(), plain_address(address)) != trusted_proxies.end();
  }

  // Counts one more connection from `address`; false (and nothing counted) when it has its share.
  bool take_address_slot(const std::string& address) {
    std::lock_guard lock(address_mutex_);
    size_t& count = per_address_[address];
    // A max_per_address of 0 means no limit. With a limit of 2, the third live connection from one
    // address is refused and nothing is counted for it.
    if (options.max_per_address != 0 && count >= options.max_per_address) {
      if (count == 0) per_address_.erase(address);
      return false;
    }
    ++count;
    return true;
  }

  void release_address_slot(const std::string& address) {
    std::lock_guard lock(address_mutex_);
    const auto it = per_address_.find(address);
    // An entry is erased when its count reaches zero, so the map holds only addresses with live
    // connections. An address not in the map is ignored.
    if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
  }

 private:
  std::mutex address_mutex_;
  std::unordered_map<std::string, size_t> per_address_;
};

namespace {

using PlainStream = beast::tcp_stream;
using TlsStream = ssl::stream<beast::tcp_stream>;

// The client behind a trusted proxy: X-Forwarded-For lists the addresses each hop saw, the
// nearest last. Entries left of the first one our own proxies did not add are the client's word,
// so the first untrusted address from the right is the one to believe. Nothing usable: the proxy.
std::string forwarded_client(const http::request<http::string_body>& request, const GameServer::Shared& shared,
                             const net::ip::address& proxy) {
  // Entries from every X-Forwarded-For header are collected in order, so several headers read as
  // one comma-separated list.
  std::vector<std::string_view> hops;
  for (auto [it, end] = request.equal_range("X-Forwarded-For"); it != end; ++it) {
    std::string_view value(it->value().data(), it->value().size());
    while (!value.empty()) {
      const size_t comma = value.find(',');
      hops.push_back(value.substr(0, comma));
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    }
  }
  for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
    std::string_view text = *hop;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // Some proxies add the port ("192.0.2.1:4711", "[2001:db8::1]:4711").
    const size_t colon = text.find(':');
    // "[2001:db8::1]:4711" becomes "2001:db8::1". A text with exactly one colon is IPv4 with a
    // port and loses the port, while a bare IPv6 address has several colons and is kept whole.
    if (!text.empty() && text.front() == '[') {
      const size_t bracket = text.find(']');
      text = bracket == std::string_view::npos ? std::string_view() : text.substr(1, bracket - 1);
    } else if (colon != std::string_view::npos && colon == text.rfind(':')) {
      text = text.substr(0, colon);
    }
    beast::error_code ec;
    const net::ip::address address = net::ip::make_address(std::string(text), ec);
    // The first entry that does not parse ends the search and the proxy's own address is used,
    // since entries further left cannot be told apart from what the client wrote.
    if (ec) break;
    if (!shared.is_trusted_proxy(address)) return GameServer::Shared::plain_address(address).to_string();
  }
  return proxy.to_string();
}

// One client from the TCP accept to the end of its WebSocket. Every handler runs on the
// connection's strand, so its members need no lock; the lobby reaches it only through the outbox,
// which posts onto that strand.
template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
 public:
  static constexpr bool TLS = std::is_same_v<Stream, TlsStream>;

  // `counted_address`: the address whose slot the listener took for this connection, empty when
  // the peer is a trusted proxy (the client's slot is then taken at the upgrade request).
  Connection(tcp::socket&& socket, std::shared_ptr<GameServer::Shared> shared, net::ip::address peer,
             std::string counted_address)
      : shared_(std::move(shared)),
        ws_(make_stream(std::move(socket), *shared_)),
        idle_timer_(ws_.get_executor()),
        drain_timer_(ws_.get_executor()),
        id_(shared_->next_id++),
        peer_(peer),
        counted_address_(std::move(counted_address)),
        reader_(shared_->lobby, shared_->options, SteadyClock::now()) {
    // The connection counts toward the server total from construction to its destructor, which
    // also gives back any per-address slot it holds.
    ++shared_->connections;
  }

  ~Connection() {
    if (!counted_address_.empty()) shared_->release_address_slot(counted_address_);
    --shared_->connections;
  }

  void start() {
    beast::error_code ec;
    const tcp::endpoint remote = beast::get_lowest_layer(ws_).socket().remote_endpoint(ec);
    shared_->log(tag() + " connected from " + (ec ? std::string("?") : describe(remote)));
    // The log line is written on the caller's thread. All further work starts on the connection's
    // strand.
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
  std::string tag() const {
    // Appended rather than "#" + to_string(...): GCC 12's -Wrestrict misreads the latter at -O2.
    std::string text = "#";
    text += std::to_string(id_);
    return text;
  }

  void on_start() {
    // One deadline covers the TLS handshake and reading the HTTP request. It is lifted only after
    // the request has passed every check.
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
    // Caps the upgrade request at 8 KiB of headers and 1 KiB of body.
    parser_->header_limit(8 * 1024);
    parser_->body_limit(1024);
    http::async_read(ws_.next_layer(), http_buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, size_t) { self->on_request(ec); });
  }

  void on_request(beast::error_code ec) {
    if (ec) return fail(ec, "http request");
    http::request<http::string_body> request = parser_->release();
    parser_.reset();
    const std::string_view target(request.target().data(), request.target().size());
    const std::string_view path = target.substr(0, target.find('?'));
    // Only the path /ws is served, with any query string cut off: "/ws?x=1" passes, while "/" gets
    // 404.
    if (path != "/ws") return reject(http::status::not_found, "Not Found\n", request.version());
    if (!websocket::is_upgrade(request)) {
      return reject(http::status::upgrade_required, "WebSocket only\n", request.version());
    }
    // A connection from a trusted proxy was not counted at accept, so the slot is taken here for
    // the forwarded client. When that client has its share, the request gets 429.
    if (counted_address_.empty()) {
      client_address_ = forwarded_client(request, *shared_, peer_);
      if (!shared_->take_address_slot(client_address_)) {
        shared_->log(tag() + " refused: too many connections from " + client_address_);
        return reject(http::status::too_many_requests, "Too many connections from your address\n",
                      request.version());
      }
      counted_address_ = client_address_;
      shared_->log(tag() + " forwarded for " + client_address_);
    } else {
      client_address_ = counted_address_;
    }
    // Anything after the request in the same read was sent before our answer: not WebSocket
    // frames the stream could check, so it is never handed on; the connection ends once open.
    sent_early_ = http_buffer_.size() != 0;
    // Releases the HTTP buffer's memory. From here on, messages are read into the FrameReader's
    // own buffer.
    http_buffer_.clear();
    http_buffer_.shrink_to_fit();

    // The TCP deadline is dropped because the WebSocket timeout options set next take over.
    beast::get_lowest_layer(ws_).expires_never();
    configure_server_websocket(ws_, options());
    ws_.async_accept(request, [self = this->shared_from_this()](beast::error_code accept_ec) {
      if (accept_ec) return self->fail(accept_ec, "websocket handshake");
      self->on_open();
    });
  }

  // Writes a short plain-text answer and then shuts down and closes the socket, whatever the
  // write's outcome. The handler's copy of the response pointer keeps the response alive until the
  // write ends.
  void reject(http::status status, std::string body, unsigned version) {
    shared_->log(tag() + " refused with HTTP " + std::to_string(static_cast<unsigned>(status)));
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
    if (sent_early_) return close(websocket::close_code::protocol_error, "closed: data before the handshake answer");
    std::weak_ptr<Connection> weak = this->shared_from_this();
    const auto executor = ws_.get_executor();
    // The lobby's outbox posts each frame onto this strand through a weak pointer, so frames for a
    // connection that is gone are dropped.
    player_ = shared_->lobby.enter(
        [weak, executor](Frame frame) {
          net::post(executor, [weak, frame = std::move(frame)]() mutable {
            if (auto self = weak.lock()) self->send(std::move(frame));
          });
        },
        client_address_);
    shared_->log(tag() + " websocket open");
    // A fresh connection has no room yet, so this starts its idle clock.
    note_room();
    read_next();
  }

  void read_next() {
    // reading_ records whether a read is pending, so on_written knows whether to resume reading or
    // to report a failed write itself.
    reading_ = true;
    ws_.async_read(reader_.buffer(), [self = this->shared_from_this()](beast::error_code ec, size_t) {
      self->reading_ = false;
      self->on_read(ec);
    });
  }

  void on_read(beast::error_code ec) {
    if (ec) return on_closed(ec);
    // Once close() has started, further messages are ignored until the close completes.
    if (closing_) return;
    if (reader_.read_frame(*player_, ws_.got_text(), SteadyClock::now()) == FrameVerdict::close_for_flooding) {
      return close(websocket::close_code::policy_error, "closed: too many messages");
    }
    note_room();
    // Back-pressure: while the answers wait to be written, the client's further requests wait in
    // the socket.
    if (queue_.size() < options().max_queued_frames) read_next();
  }

  void send(Frame frame) {
    if (closing_) return;
    queue_.push_back(std::move(frame));
    if (queue_.size() == 1) write_next();
    // Reaching max_queued_frames arms the drain timer, and on_read stops issuing reads. If the
    // queue is still full when drain_limit has passed, the client is dropped.
    if (queue_.size() == options().max_queued_frames) {
      drain_deadline_ = SteadyClock::now() + options().drain_limit;
      drain_timer_.expires_at(drain_deadline_);
      drain_timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
        // A wait that completed just before the queue shrank and filled again is not the current one.
        if (ec || self->closing_ || self->queue_.size() < self->options().max_queued_frames ||
            SteadyClock::now() < self->drain_deadline_) {
          return;
        }
        self->drop("dropped: does not read");
      });
    }
    // The room may have ended under us ("opponent_left", "room_closed").
    note_room();
  }

  void write_next() {
    // Every outgoing frame is sent as a text message.
    ws_.text(true);
    ws_.async_write(net::buffer(*queue_.front()), [self = this->shared_from_this()](beast::error_code ec, size_t) {
      self->on_written(ec);
    });
  }

  void on_written(beast::error_code ec) {
    if (ec) {
      // While reading is paused nothing else would notice the end.
      if (!reading_) on_closed(ec);
      return;
    }
    queue_.pop_front();
    if (closing_) return;
    // Fires exactly when the queue falls from full to one below full, e.g. from 64 to 63 with a
    // limit of 64. The drain wait is then cancelled and the paused read restarts.
    if (queue_.size() + 1 == options().max_queued_frames) {
      drain_timer_.cancel();
      if (!reading_) read_next();
    }
    // Writes are chained one at a time; send starts the chain only when the queue goes from empty
    // to one frame.
    if (!queue_.empty()) write_next();
  }

  // Keeps the idle rule: a connection outside a room may stay idle_limit long, counted from the
  // moment it had no room (its start, or the end of its last room).
  void note_room() {
    if (!player_ || closing_) return;
    if (shared_->lobby.in_room(*player_)) {
      roomless_since_.reset();
      return;
    }
    // A clock that is already running keeps its start, so messages sent outside a room do not
    // extend the idle time.
    if (roomless_since_) return;
    roomless_since_ = SteadyClock::now();
    wait_for_idle(*roomless_since_ + options().idle_limit);
  }

  void wait_for_idle(SteadyClock::time_point deadline) {
    idle_timer_.expires_at(deadline);
    idle_timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (ec || self->closing_ || !self->roomless_since_) return;
      const auto due = *self->roomless_since_ + self->options().idle_limit;
      // If the connection entered a room and left it again meanwhile, the start has moved later,
      // and the wait is re-armed for the new deadline instead of closing.
      if (SteadyClock::now() < due) return self->wait_for_idle(due);
      self->close(websocket::close_code::policy_error, "closed: idle without a room");
    });
  }

  // Ends the WebSocket with a close frame; `reason` is what the log says about it.
  void close(websocket::close_code code, std::string reason) {
    if (closing_) return;
    // closing_ is set first so that send, on_read and the timers stop acting while the close frame
    // is exchanged.
    closing_ = true;
    end_reason_ = std::move(reason);
    ws_.async_close(code, [self = this->shared_from_this()](beast::error_code ec) { self->on_closed(ec); });
  }

  // Ends the connection at once, without a close frame: the client would not read one.
  void drop(std::string reason) {
    // Checks ended_ rather than closing_, so drop can still cut a connection whose close frame is
    // pending.
    if (ended_) return;
    closing_ = true;
    end_reason_ = std::move(reason);
    // Closing the socket makes pending reads and writes fail, and their handlers then find ended_
    // already set.
    beast::get_lowest_layer(ws_).close();
    on_closed({});
  }

  void on_closed(beast::error_code ec) {
    // Runs once, however many failing operations report the end. It cancels both timers,
    // disconnects the player from the lobby and drops player_.
    if (ended_) return;
    ended_ = true;
    closing_ = true;
    idle_timer_.cancel();
    drain_timer_.cancel();
    if (player_) {
      shared_->lobby.disconnect(*player_);
      player_.reset();
    }
    if (!end_reason_.empty()) return shared_->log(tag() + " " + end_reason_);
    // A close frame or end of stream is logged as closed, and any other error as dropped with its
    // message.
    const bool clean = ec == websocket::error::closed || ec == net::error::eof;
    shared_->log(tag() + (clean ? " closed" : " dropped: " + ec.message()));
  }

  void fail(beast::error_code ec, const char* step) {
    // Cancelled operations are not logged, and a peer that closes before sending any request gets
    // its own log line.
    if (ec == net::error::operation_aborted) return;
    if (ec == http::error::end_of_stream) {
      shared_->log(tag() + " closed without a request");
      return;
    }
    shared_->log(tag() + " " + step + " failed: " + ec.message());
  }

  std::shared_ptr<GameServer::Shared> shared_;
  websocket::stream<Stream> ws_;
  net::steady_timer idle_timer_;
  net::steady_timer drain_timer_;
  std::uint64_t id_;
  net::ip::address peer_;
  std::string counted_address_;
  std::string client_address_;
  beast::flat_buffer http_buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  FrameReader reader_;
  std::shared_ptr<Lobby::Player> player_;
  // A list, not a deque: libstdc++'s deque allocates over half a KiB before its first element, per
  // connection, and the queue is nearly always empty or holds a frame or two.
  std::list<Frame> queue_;
  std::optional<SteadyClock::time_point> roomless_since_;
  SteadyClock::time_point drain_deadline_;
  std::string end_reason_;
  bool sent_early_ = false;
  bool reading_ = false;
  bool closing_ = false;
  bool ended_ = false;
};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(net::io_context& ioc, tcp::endpoint endpoint, std::shared_ptr<GameServer::Shared> shared)
      : ioc_(ioc), acceptor_(net::make_strand(ioc)), retry_timer_(acceptor_.get_executor()), shared_(std::move(shared)) {
    beast::error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    // reuse_address lets a restarted server bind the port while old sockets still linger in
    // TIME_WAIT.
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
    // Each accepted socket gets a fresh strand, which becomes the executor of its Connection.
    acceptor_.async_accept(net::make_strand(ioc_), [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
      self->on_accept(ec, std::move(socket));
    });
  }

  void on_accept(beast::error_code ec, tcp::socket socket) {
    // After stop closes the acceptor, the pending accept completes and no new one is started.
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
    open(std::move(socket));
    accept_next();
  }

  void open(tcp::socket socket) {
    beast::error_code ec;
    const tcp::endpoint remote = socket.remote_endpoint(ec);
    if (ec) return;  // already gone
    // Small frames in both directions: without this a reply can wait for the client's delayed ACK.
    socket.set_option(tcp::no_delay(true), ec);
    const net::ip::address peer = GameServer::Shared::plain_address(remote.address());
    std::string counted;
    // The total counts live Connection objects. A refused socket is closed when it goes out of
    // scope here.
    if (shared_->connections.load() >= shared_->options.max_connections) {
      shared_->log("connection limit reached, refusing " + peer.to_string());
      return;
    }
    // A trusted proxy takes no slot here; the forwarded client's slot is taken at the upgrade
    // request.
    if (!shared_->is_trusted_proxy(peer)) {
      counted = peer.to_string();
      if (!shared_->take_address_slot(counted)) {
        shared_->log("refused: too many connections from " + counted);
        return;
      }
    }
    if (shared_->ssl_context) {
      std::make_shared<Connection<TlsStream>>(std::move(socket), shared_, peer, std::move(counted))->start();
    } else {
      std::make_shared<Connection<PlainStream>>(std::move(socket), shared_, peer, std::move(counted))->start();
    }
  }

  net::io_context& ioc_;
  tcp::acceptor acceptor_;
  net::steady_timer retry_timer_;
  std::shared_ptr<GameServer::Shared> shared_;
};

std::unique_ptr<ssl::context> make_tls_context(const ServerOptions& options) {
  // With neither file given the server runs without TLS, while giving only one of the two is an
  // error.
  if (options.tls_cert_file.empty() && options.tls_key_file.empty()) return nullptr;
  if (options.tls_cert_file.empty() || options.tls_key_file.empty()) {
    throw std::runtime_error("--tls-cert and --tls-key must be given together");
  }
  auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
  // Sets TLS 1.2 as the lowest accepted version, on top of the protocol option flags above.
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
  // The waiting-room callback is passed only when bots_after is set, so without it no room ever
  // schedules a bot.
  if (options.bots_after) result.on_room_waiting = std::move(on_room_waiting);
  return result;
}

// Closes the rooms that nobody uses and forgets old join failures, every `period` until the server
// stops. A room thus lives at most one period beyond its limit.
void sweep_lobby(net::io_context& ioc, Lobby& lobby, std::chrono::milliseconds period) {
  // The timer captures its own shared pointer, which keeps it alive until it fires. Each sweep
  // schedules the next, and the chain ends when a wait fails or the io_context no longer runs
  // handlers.
  auto timer = std::make_shared<net::steady_timer>(ioc, period);
  timer->async_wait([&ioc, &lobby, period, timer](beast::error_code ec) {
    if (ec) return;
    lobby.expire();
    sweep_lobby(ioc, lobby, period);
  });
}

std::chrono::milliseconds sweep_period(const ServerOptions& options) {
  // A quarter of the shorter positive limit, at most 5 s and at least 10 ms. For example, limits
  // of 60 s and 8 s give 2 s, and a 20 ms limit gives 10 ms.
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
  // Shared is built after the lobby and TLS context because it keeps a reference to the lobby and
  // a pointer to the context.
  shared_ = std::make_shared<Shared>(options_, lobby_, ssl_.get(), connections_);
  beast::error_code ec;
  const net::ip::address address = net::ip::make_address(options_.host, ec);
  if (ec) throw std::runtime_error("not an IP address: " + options_.host);
  auto listener = std::make_shared<Listener>(ioc_, tcp::endpoint(address, options_.port), shared_);
  // Read from the bound socket, so a configured port of 0 yields the port the system chose.
  port_ = listener->port();
  // Holds the listener only weakly, so stop does nothing once the listener is gone.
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
  // Zero threads means one per hardware thread, with at least one, since hardware_concurrency may
  // report 0.
  unsigned count = options_.threads ? options_.threads : std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { ioc_.run(); });
}

void GameServer::wait() {
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void GameServer::stop() {
  // call_once makes the destructor's call harmless after an explicit stop. Rooms are closed only
  // after every io thread has joined, so no handler runs while the lobby is torn down.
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
  // Waits bots_after before adding a bot. If the room is no longer waiting by then, for example
  // because a human joined, nothing happens.
  auto timer = std::make_shared<net::steady_timer>(ioc_, *options_.bots_after);
  timer->async_wait([this, timer, code](beast::error_code ec) {
    if (ec || !lobby_.is_waiting(code)) return;
    // Each bot gets its own strand, as BotPlayer requires. bots_ keeps the bot alive while it
    // plays, and on_done removes it under the same mutex.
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
