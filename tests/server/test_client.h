#pragma once
// A small synchronous WebSocket client for the server tests: it connects to 127.0.0.1 only, reads
// on its own thread into a queue, and lets a test wait for the next frame with a time limit.

#include "network/protocol.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace wz::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// The HTTP status the server answers a plain GET of `target` with.
inline int http_status(unsigned short port, const std::string& target) {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  beast::http::request<beast::http::empty_body> request(beast::http::verb::get, target, 11);
  request.set(beast::http::field::host, "127.0.0.1");
  beast::http::write(stream, request);
  beast::flat_buffer buffer;
  beast::http::response<beast::http::string_body> response;
  beast::http::read(stream, buffer, response);
  return static_cast<int>(response.result_int());
}

class TestClient {
 public:
  explicit TestClient(unsigned short port) : ws_(ioc_), work_(net::make_work_guard(ioc_)) {
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/ws");
    read_next();
    thread_ = std::thread([this] { ioc_.run(); });
  }

  ~TestClient() {
    drop();
    work_.reset();
    ioc_.stop();
    thread_.join();
  }

  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  void send_text(std::string text, bool binary = false) {
    auto payload = std::make_shared<std::string>(std::move(text));
    auto done = std::make_shared<std::promise<void>>();
    net::post(ioc_, [this, payload, done, binary] {
      ws_.text(!binary);
      ws_.async_write(net::buffer(*payload), [done, payload](beast::error_code, size_t) { done->set_value(); });
    });
    done->get_future().wait_for(5s);
  }

  void send(const Message& message) { send_text(write_message(message)); }

  // The next frame parsed as JSON (a frame that is not JSON becomes a string value), or nothing
  // when none arrives in time or the connection has ended.
  std::optional<Message> next(std::chrono::milliseconds timeout = 5000ms) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, timeout, [this] { return !frames_.empty() || closed_; })) return std::nullopt;
    if (frames_.empty()) return std::nullopt;
    std::string text = std::move(frames_.front());
    frames_.pop_front();
    Message message = Message::parse(text, nullptr, false);
    return message.is_discarded() ? Message(text) : message;
  }

  // Waits until the server has ended the connection; true when it did in time.
  bool wait_closed(std::chrono::milliseconds timeout = 5000ms) {
    std::unique_lock lock(mutex_);
    return ready_.wait_for(lock, timeout, [this] { return closed_ && frames_.empty(); });
  }

  // The close code the server sent, 0 when none.
  int close_code() {
    std::lock_guard lock(mutex_);
    return close_code_;
  }

  // Ends the TCP connection without a WebSocket close, as a crashed client would.
  void drop() {
    std::promise<void> done;
    net::post(ioc_, [this, &done] {
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(ws_).socket().close(ignored);
      done.set_value();
    });
    done.get_future().wait_for(5s);
  }

 private:
  void read_next() {
    ws_.async_read(buffer_, [this](beast::error_code ec, size_t) {
      std::lock_guard lock(mutex_);
      if (ec) {
        closed_ = true;
        close_code_ = ws_.reason().code;
      } else {
        frames_.push_back(beast::buffers_to_string(buffer_.cdata()));
        buffer_.consume(buffer_.size());
      }
      ready_.notify_all();
      if (!ec) read_next();
    });
  }

  net::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_;
  net::executor_work_guard<net::io_context::executor_type> work_;
  beast::flat_buffer buffer_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> frames_;
  bool closed_ = false;
  int close_code_ = 0;
  std::thread thread_;
};

}  // namespace wz::test
