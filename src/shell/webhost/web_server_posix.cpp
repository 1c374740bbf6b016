// Boost.Beast over Boost.Asio, all of it on one thread: every connection is
// a chain of asynchronous operations, so a client that stops reading only
// leaves its own write pending and nothing else waits for it.
// Beast's text views are the standard ones, so header values compare and
// pass as std::string_view without copies.
#define BOOST_BEAST_USE_STD_STRING_VIEW 1
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "shell/webhost/page_files.h"
#include "shell/webhost/request_checks.h"
#include "shell/webhost/web_server.h"

namespace korvel::webhost {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using ErrorCode = beast::error_code;

constexpr std::uint32_t kHeaderLimit = 16 * 1024;
// A connection that has not sent a whole request by then is closed.
constexpr std::chrono::seconds kRequestTimeout{15};
// While commands worth this many bytes wait for the main loop, clients are
// not read from, so a flood cannot pile up in memory faster than the main
// loop takes it.
constexpr std::size_t kMaxPendingEventBytes = 16 * 1024 * 1024;
constexpr std::chrono::milliseconds kReadPause{5};

class WsSession;

}  // namespace

struct WebServer::Impl {
  explicit Impl(ServerOptions o) : options(std::move(o)) {}

  ServerOptions options;
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  net::steady_timer acceptRetry{ioc};
  std::uint16_t port = 0;
  std::thread thread;

  // Server thread only.
  ClientId nextClient = 1;
  std::unordered_map<ClientId, std::weak_ptr<WsSession>> clients;

  std::mutex eventLock;
  std::condition_variable eventReady;
  std::vector<ServerEvent> events;
  std::size_t pendingEventBytes = 0;
  bool woken = false;

  void pushEvent(ServerEvent event) {
    {
      std::lock_guard<std::mutex> lock(eventLock);
      pendingEventBytes += event.text.size();
      events.push_back(std::move(event));
    }
    eventReady.notify_one();
  }
  bool eventsBackedUp() {
    std::lock_guard<std::mutex> lock(eventLock);
    return pendingEventBytes > kMaxPendingEventBytes;
  }

  void accept();
};

namespace {

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(WebServer::Impl& server, tcp::socket&& socket)
      : server_(server), ws_(std::move(socket)), pause_(server.ioc) {}

  void start(http::request<http::empty_body> request) {
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kMaxFrameBytes);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, "Korvel"); }));
    ws_.async_accept(request, [self = shared_from_this()](ErrorCode ec) { self->onAccept(ec); });
  }

  void enqueue(const std::shared_ptr<const std::string>& text, bool droppable) {
    if (!open_) return;
    if (droppable) {
      // The next tick carries the whole current state, so a missed one
      // costs the page nothing but a frame.
      if (queuedTicks_ >= kMaxQueuedTicks) return;
      ++queuedTicks_;
    } else if (queue_.size() >= kMaxQueuedMessages) {
      finish();
      return;
    }
    queue_.push_back({text, droppable});
    if (!writing_) writeNext();
  }

 private:
  struct Outgoing {
    std::shared_ptr<const std::string> text;
    bool droppable = false;
  };

  void onAccept(ErrorCode ec) {
    if (ec) return;
    id_ = server_.nextClient++;
    server_.clients[id_] = weak_from_this();
    open_ = true;
    ws_.text(true);
    read();
  }

  void read() {
    if (!open_) return;
    if (server_.eventsBackedUp()) {
      pause_.expires_after(kReadPause);
      pause_.async_wait([self = shared_from_this()](ErrorCode) { self->read(); });
      return;
    }
    ws_.async_read(buffer_, [self = shared_from_this()](ErrorCode ec, std::size_t) { self->onRead(ec); });
  }

  void onRead(ErrorCode ec) {
    // A read that had completed before a failed write closed the connection:
    // its client is already gone for the main loop.
    if (!open_) return;
    // Errors include the client's close, a frame over the limit and a
    // broken frame; each ends this client and nothing else.
    if (ec || !rate_.admit(CommandRate::Clock::now())) {
      finish();
      return;
    }
    // The page posts its commands as text; anything else is not a command.
    if (ws_.got_text()) server_.pushEvent({ServerEvent::Kind::Command, id_, beast::buffers_to_string(buffer_.data())});
    buffer_.consume(buffer_.size());
    read();
  }

  void writeNext() {
    writing_ = true;
    current_ = std::move(queue_.front());
    queue_.pop_front();
    if (current_.droppable) --queuedTicks_;
    ws_.async_write(net::buffer(*current_.text),
                    [self = shared_from_this()](ErrorCode ec, std::size_t) { self->onWrite(ec); });
  }

  void onWrite(ErrorCode ec) {
    writing_ = false;
    current_ = {};
    if (ec) {
      finish();
      return;
    }
    if (open_ && !queue_.empty()) writeNext();
  }

  // Closes the connection at once; the pending operations end with an
  // error and drop the last references.
  void finish() {
    if (!open_) return;
    open_ = false;
    server_.clients.erase(id_);
    server_.pushEvent({ServerEvent::Kind::Closed, id_, {}});
    queue_.clear();
    pause_.cancel();
    beast::get_lowest_layer(ws_).close();
  }

  WebServer::Impl& server_;
  websocket::stream<beast::tcp_stream> ws_;
  net::steady_timer pause_;
  beast::flat_buffer buffer_;
  ClientId id_ = 0;
  bool open_ = false;
  bool writing_ = false;
  std::deque<Outgoing> queue_;
  Outgoing current_;
  std::size_t queuedTicks_ = 0;
  CommandRate rate_;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(WebServer::Impl& server, tcp::socket&& socket) : server_(server), stream_(std::move(socket)) {}

  void read() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    stream_.expires_after(kRequestTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](ErrorCode ec, std::size_t) { self->onRead(ec); });
  }

 private:
  void onRead(ErrorCode ec) {
    // Not HTTP, a body on a GET, a header over the limit, a time-out or the
    // client's end: the connection is closed without an answer.
    if (ec) {
      stream_.close();
      return;
    }
    http::request<http::empty_body> request = parser_->release();
    const std::string_view host(request[http::field::host]);
    const std::string_view origin(request[http::field::origin]);
    const bool keepAlive = request.keep_alive();
    if (!hostAllowed(host, server_.port)) return respond(http::status::forbidden, "Forbidden", "", keepAlive);

    const Target target = splitTarget(std::string_view(request.target()));
    if (websocket::is_upgrade(request)) {
      if (target.path != "/ws") return respond(http::status::not_found, "Not found", "", keepAlive);
      const auto token = queryValue(target.query, "token");
      if (!originAllowed(origin, host, server_.port) || !token || !constantTimeEquals(*token, server_.options.token)) {
        return respond(http::status::forbidden, "Forbidden", "", false);
      }
      std::make_shared<WsSession>(server_, stream_.release_socket())->start(std::move(request));
      return;
    }
    if (!origin.empty() && !originAllowed(origin, host, server_.port)) {
      return respond(http::status::forbidden, "Forbidden", "", keepAlive);
    }
    if (request.method() != http::verb::get) {
      return respond(http::status::method_not_allowed, "Method not allowed", "", keepAlive);
    }

    const std::optional<std::string> relative = pagePath(target.path);
    if (!relative) return respond(http::status::not_found, "Not found", "", keepAlive);
    std::optional<std::string> content = readPageFile(server_.options.pageFolder, *relative);
    if (!content && *relative == "index.html") content = placeholderPage();
    if (!content) return respond(http::status::not_found, "Not found", "", keepAlive);
    respond(http::status::ok, std::move(*content), contentType(*relative), keepAlive);
  }

  void respond(http::status status, std::string body, std::string_view type, bool keepAlive) {
    auto response = std::make_shared<http::response<http::string_body>>(status, 11);
    response->set(http::field::content_type, type.empty() ? std::string_view("text/plain; charset=utf-8") : type);
    response->set(http::field::cache_control, "no-store");
    response->set("X-Content-Type-Options", "nosniff");
    response->set("Referrer-Policy", "no-referrer");
    response->keep_alive(keepAlive);
    response->body() = std::move(body);
    response->prepare_payload();
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](ErrorCode ec, std::size_t) {
                        if (ec || response->need_eof()) {
                          self->stream_.close();
                          return;
                        }
                        self->read();
                      });
  }

  WebServer::Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
};

}  // namespace

void WebServer::Impl::accept() {
  acceptor.async_accept(ioc, [this](ErrorCode ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors, most likely: try again shortly rather than spin.
      acceptRetry.expires_after(std::chrono::milliseconds(100));
      acceptRetry.async_wait([this](ErrorCode waitEc) {
        if (!waitEc) accept();
      });
      return;
    }
    ErrorCode ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<HttpSession>(*this, std::move(socket))->read();
    accept();
  });
}

WebServer::WebServer(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

WebServer::~WebServer() {
  impl_->ioc.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

bool WebServer::start(std::string& error) {
  Impl& s = *impl_;
  ErrorCode ec;
  const tcp::endpoint endpoint(net::ip::address_v4::loopback(), s.options.port);
  s.acceptor.open(endpoint.protocol(), ec);
  if (!ec) s.acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(endpoint, ec);
  if (!ec) s.acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  s.port = s.acceptor.local_endpoint().port();
  s.accept();
  s.thread = std::thread([&s] {
    // Named so that its own CPU time can be told apart in /proc.
    ::pthread_setname_np(::pthread_self(), "korvel-web");
    for (;;) {
      try {
        s.ioc.run();
        return;
      } catch (...) {
        // A handler that threw (out of memory) loses its connection only.
      }
    }
  });
  return true;
}

std::uint16_t WebServer::port() const { return impl_->port; }

void WebServer::send(const std::vector<ClientId>& clients, std::shared_ptr<const std::string> text, bool droppable) {
  if (clients.empty()) return;
  net::post(impl_->ioc, [impl = impl_.get(), clients, text = std::move(text), droppable] {
    for (const ClientId id : clients) {
      const auto it = impl->clients.find(id);
      if (it == impl->clients.end()) continue;
      if (auto session = it->second.lock()) session->enqueue(text, droppable);
    }
  });
}

bool WebServer::waitEvents(std::vector<ServerEvent>& out, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(impl_->eventLock);
  impl_->eventReady.wait_until(lock, deadline, [this] { return !impl_->events.empty() || impl_->woken; });
  impl_->woken = false;
  if (impl_->events.empty()) return false;
  for (ServerEvent& e : impl_->events) out.push_back(std::move(e));
  impl_->events.clear();
  impl_->pendingEventBytes = 0;
  return true;
}

void WebServer::wake() {
  {
    std::lock_guard<std::mutex> lock(impl_->eventLock);
    impl_->woken = true;
  }
  impl_->eventReady.notify_one();
}

}  // namespace korvel::webhost
