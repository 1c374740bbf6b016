// A WebSocket client for the tests of the browser host: every operation has
// a time limit, and the headers a browser would send can be set or left out
// one by one. Also a plain socket for requests that are not WebSocket or
// not even HTTP.
#pragma once

#define BOOST_BEAST_USE_STD_STRING_VIEW 1
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace korvel::sim {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
namespace net = boost::asio;

struct Handshake {
  std::string host;       // the Host header; "" leaves the default 127.0.0.1:PORT
  std::string origin;     // the Origin header; "" sends none
  std::string target;     // "/ws?token=..."
  int receiveBuffer = 0;  // SO_RCVBUF before connecting, when not 0
};

class WebClient {
 public:
  // Connects and upgrades; status() is 101 on success, else the answer's
  // status, or 0 when the server closed without one.
  WebClient(std::uint16_t port, const Handshake& h) : ws_(ioc_) {
    auto& socket = beast::get_lowest_layer(ws_).socket();
    beast::error_code ec;
    socket.open(net::ip::tcp::v4(), ec);
    if (h.receiveBuffer != 0) socket.set_option(net::socket_base::receive_buffer_size(h.receiveBuffer), ec);
    const net::ip::tcp::endpoint endpoint(net::ip::address_v4::loopback(), port);
    socket.connect(endpoint, ec);
    if (ec) return;
    const std::string origin = h.origin;
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
      if (!origin.empty()) request.set(http::field::origin, origin);
    }));
    const std::string host = h.host.empty() ? "127.0.0.1:" + std::to_string(port) : h.host;
    bool done = false;
    ws_.async_handshake(response_, host, h.target, [&](beast::error_code e) {
      done = true;
      open_ = !e;
    });
    run(std::chrono::seconds(5), done);
    status_ = open_ ? 101 : static_cast<int>(response_.result_int());
  }

  int status() const { return status_; }
  bool open() const { return open_; }

  bool send(const std::string& text) {
    if (!open_) return false;
    bool done = false;
    bool ok = false;
    ws_.text(true);
    ws_.async_write(net::buffer(text), [&](beast::error_code e, std::size_t) {
      done = true;
      ok = !e;
    });
    run(std::chrono::seconds(5), done);
    if (!ok) open_ = false;
    return ok;
  }

  // One message within `limit`; nothing on a time-out (the connection is
  // then given up) or when the server closed it.
  std::optional<std::string> read(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    if (!open_) return std::nullopt;
    beast::flat_buffer buffer;
    bool done = false;
    bool ok = false;
    ws_.async_read(buffer, [&](beast::error_code e, std::size_t) {
      done = true;
      ok = !e;
    });
    run(limit, done);
    if (!ok) {
      open_ = false;
      return std::nullopt;
    }
    return beast::buffers_to_string(buffer.data());
  }

  // Reads until the server closes the connection; false when it is still
  // open after `limit`.
  bool closedByServer(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      beast::flat_buffer buffer;
      bool done = false;
      bool failed = false;
      ws_.async_read(buffer, [&](beast::error_code e, std::size_t) {
        done = true;
        failed = static_cast<bool>(e);
      });
      run(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()), done);
      if (!done) return false;
      if (failed) {
        open_ = false;
        return true;
      }
    }
    return false;
  }

  void close() {
    if (!open_) return;
    bool done = false;
    ws_.async_close(websocket::close_code::normal, [&](beast::error_code) { done = true; });
    run(std::chrono::seconds(2), done);
    open_ = false;
  }

 private:
  // Runs the pending operation until it is done or the time is up; then
  // cancels whatever is left by closing the socket.
  void run(std::chrono::milliseconds limit, bool& done) {
    ioc_.restart();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < deadline) {
      ioc_.run_one_until(deadline);
    }
    if (!done) {
      beast::error_code ec;
      beast::get_lowest_layer(ws_).socket().close(ec);
      ioc_.restart();
      ioc_.run_for(std::chrono::milliseconds(200));
      open_ = false;
    }
  }

  net::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_;
  websocket::response_type response_;
  bool open_ = false;
  int status_ = 0;
};

// Sends `request` as it is on a fresh connection and returns everything the
// server answered until it closed the connection (or 5 s passed).
inline std::string rawExchange(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

// The status code of an HTTP answer, 0 when there is none.
inline int httpStatus(const std::string& answer) {
  if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
  return std::stoi(answer.substr(9, 3));
}

}  // namespace korvel::sim
