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
#include <sys/resource.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/notices.h"
#include "platform/text.h"
#include "shell/webhost/page_files.h"
#include "shell/webhost/request_checks.h"
#include "shell/webhost/web_server.h"
#include "shell/webhost/web_token.h"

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
// Page files over the limit that are told about, each once.
constexpr std::size_t kMaxTooLargeTold = 64;

// The policy of the page's own <meta> tag, which the Windows window reads,
// and what only a header can say: no other site may frame the page.
constexpr std::string_view kPagePolicy =
    "default-src 'self'; connect-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; "
    "frame-ancestors 'none'";

std::string placeholderPolicy(const std::string& nonce) {
  return "default-src 'none'; connect-src 'self'; style-src 'nonce-" + nonce + "'; script-src 'nonce-" + nonce +
         "'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

class WsSession;

// What the main loop has handed over for one client and the server's thread
// has not yet taken: at most one tick, and the messages in order.
struct Outbox {
  struct Entry {
    std::shared_ptr<const std::string> text;
    bool droppable;
  };
  std::deque<Entry> entries;
  bool overflowed = false;
};

}  // namespace

struct WebServer::Impl {
  explicit Impl(ServerOptions o) : options(std::move(o)) {}

  // Declared before the I/O context, so that the connections its
  // destruction ends can still reach them.
  ServerOptions options;
  std::uint16_t port = 0;
  ConnectionCaps caps{kMaxConnections, kMaxUnauthenticated};

  // Server thread only.
  ClientId nextClient = 1;
  std::unordered_map<ClientId, std::weak_ptr<WsSession>> clients;
  std::size_t connections = 0;
  std::size_t unauthenticated = 0;
  std::set<std::string> tooLargeTold;

  std::mutex eventLock;
  std::condition_variable eventReady;
  std::vector<ServerEvent> events;
  std::size_t pendingEventBytes = 0;
  bool woken = false;

  std::mutex outboxLock;
  std::unordered_map<ClientId, Outbox> outboxes;
  bool flushPosted = false;

  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  net::steady_timer acceptRetry{ioc};
  std::thread thread;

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
  void flushOutboxes();
  void tellTooLarge(const std::string& relative) {
    if (tooLargeTold.size() >= kMaxTooLargeTold || !tooLargeTold.insert(relative).second) return;
    postNotice(u"error", u"The page file " + utf8ToUtf16(relative) + u" is larger than 8 MiB, so it is not served.");
  }
};

namespace {

// One accepted connection in the server's counts, for as long as whatever
// holds it lives; a handler that throws still gives its place back.
class ConnectionSlot {
 public:
  explicit ConnectionSlot(WebServer::Impl& server) : server_(&server) {
    ++server.connections;
    ++server.unauthenticated;
  }
  ConnectionSlot(ConnectionSlot&& other) noexcept
      : server_(std::exchange(other.server_, nullptr)), tokenShown_(other.tokenShown_) {}
  ConnectionSlot& operator=(ConnectionSlot&&) = delete;
  ~ConnectionSlot() {
    if (server_ == nullptr) return;
    --server_->connections;
    if (!tokenShown_) --server_->unauthenticated;
  }
  void tokenShown() {
    if (server_ == nullptr || tokenShown_) return;
    tokenShown_ = true;
    --server_->unauthenticated;
  }

 private:
  WebServer::Impl* server_;
  bool tokenShown_ = false;
};

// The TCP stream under a WebSocket, counting the frames in what it reads: a
// client over FrameRate::kMax has its read fail, which ends it.
class CountedStream {
 public:
  using executor_type = beast::tcp_stream::executor_type;

  explicit CountedStream(tcp::socket&& socket) : next_(std::move(socket)) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  beast::tcp_stream& next_layer() noexcept { return next_; }

  template <class MutableBuffers, class Handler>
  void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    next_.async_read_some(buffers,
                          [this, buffers, h = std::forward<Handler>(handler)](ErrorCode ec, std::size_t n) mutable {
                            if (!ec && !counted(buffers, n)) ec = net::error::connection_aborted;
                            h(ec, n);
                          });
  }

  template <class ConstBuffers, class Handler>
  void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    next_.async_write_some(buffers, std::forward<Handler>(handler));
  }

 private:
  template <class MutableBuffers>
  bool counted(const MutableBuffers& buffers, std::size_t n) {
    std::size_t frames = 0;
    for (const net::mutable_buffer b : beast::buffers_prefix(n, buffers)) {
      frames += frames_.feed(static_cast<const unsigned char*>(b.data()), b.size());
    }
    return rate_.admit(frames, FrameRate::Clock::now());
  }

  beast::tcp_stream next_;
  FrameCounter frames_;
  FrameRate rate_;
};

// The WebSocket's closing handshake ends the TCP stream underneath.
template <class Handler>
void async_teardown(beast::role_type role, CountedStream& stream, Handler&& handler) {
  using beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(WebServer::Impl& server, tcp::socket&& socket, ConnectionSlot slot)
      : server_(server), slot_(std::move(slot)), ws_(std::move(socket)), pause_(server.ioc) {}

  // However the session ends, a client the main loop was told of is gone
  // for it too: a handler that threw drops the last reference without
  // finish().
  ~WsSession() {
    if (!open_) return;
    server_.clients.erase(id_);
    try {
      server_.pushEvent({ServerEvent::Kind::Closed, id_, {}});
    } catch (...) {
      // Out of memory even for the event; nothing more can be done here.
    }
  }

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
      // The newest tick carries the whole current state, so the oldest
      // waiting one is the one to miss.
      if (queuedTicks_ >= kMaxQueuedTicks) {
        queue_.erase(std::find_if(queue_.begin(), queue_.end(), [](const Outgoing& o) { return o.droppable; }));
        --queuedTicks_;
      }
      ++queuedTicks_;
    } else if (queue_.size() >= kMaxQueuedMessages) {
      finish();
      return;
    }
    queue_.push_back({text, droppable});
    if (!writing_) writeNext();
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
    // Errors include the client's close, a frame over the limit, too many
    // frames and a broken frame; each ends this client and nothing else.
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

  WebServer::Impl& server_;
  ConnectionSlot slot_;
  websocket::stream<CountedStream> ws_;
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
  HttpSession(WebServer::Impl& server, tcp::socket&& socket)
      : server_(server), slot_(server), stream_(std::move(socket)) {}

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
      slot_.tokenShown();
      std::make_shared<WsSession>(server_, stream_.release_socket(), std::move(slot_))->start(std::move(request));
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
    PageFile file = readPageFile(server_.options.pageFolder, *relative);
    if (file.status == PageFile::Status::TooLarge) server_.tellTooLarge(*relative);
    if (file.status == PageFile::Status::NotFound && *relative == "index.html") {
      const auto nonce = newToken();
      if (!nonce) return respond(http::status::internal_server_error, "Try again", "", false);
      return respond(http::status::ok, placeholderPage(*nonce), contentType(*relative), keepAlive,
                     placeholderPolicy(*nonce));
    }
    if (file.status != PageFile::Status::Served) return respond(http::status::not_found, "Not found", "", keepAlive);
    respond(http::status::ok, std::move(file.content), contentType(*relative), keepAlive);
  }

  void respond(http::status status, std::string body, std::string_view type, bool keepAlive,
               std::string_view policy = kPagePolicy) {
    auto response = std::make_shared<http::response<http::string_body>>(status, 11);
    response->set(http::field::content_type, type.empty() ? std::string_view("text/plain; charset=utf-8") : type);
    response->set(http::field::cache_control, "no-store");
    response->set("Content-Security-Policy", policy);
    response->set("X-Content-Type-Options", "nosniff");
    response->set("Referrer-Policy", "no-referrer");
    response->keep_alive(keepAlive);
    response->body() = std::move(body);
    response->prepare_payload();
    http::async_write(stream_, *response, [self = shared_from_this(), response](ErrorCode ec, std::size_t) {
      if (ec || response->need_eof()) {
        self->stream_.close();
        return;
      }
      self->read();
    });
  }

  WebServer::Impl& server_;
  ConnectionSlot slot_;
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
    if (connections >= caps.total || unauthenticated >= caps.unauthenticated) {
      // Refused at once: idle connections of some other local user must
      // not use up what the page and the files need.
      ErrorCode ignored;
      socket.close(ignored);
    } else {
      ErrorCode ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<HttpSession>(*this, std::move(socket))->read();
    }
    accept();
  });
}

void WebServer::Impl::flushOutboxes() {
  std::unordered_map<ClientId, Outbox> taken;
  {
    std::lock_guard<std::mutex> lock(outboxLock);
    taken.swap(outboxes);
    flushPosted = false;
  }
  for (auto& [id, box] : taken) {
    const auto it = clients.find(id);
    if (it == clients.end()) continue;
    const auto session = it->second.lock();
    if (!session) continue;
    if (box.overflowed) {
      session->finish();
      continue;
    }
    for (const Outbox::Entry& e : box.entries) session->enqueue(e.text, e.droppable);
  }
}

WebServer::WebServer(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

WebServer::~WebServer() {
  impl_->ioc.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

bool WebServer::start(std::string& error) {
  Impl& s = *impl_;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    s.caps = connectionCaps(limit.rlim_cur);
  }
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
  Impl& s = *impl_;
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(s.outboxLock);
    for (const ClientId id : clients) {
      Outbox& box = s.outboxes[id];
      if (droppable) {
        const auto old =
            std::find_if(box.entries.begin(), box.entries.end(), [](const Outbox::Entry& e) { return e.droppable; });
        if (old != box.entries.end()) box.entries.erase(old);
      } else if (box.entries.size() >= kMaxQueuedMessages) {
        box.overflowed = true;
        continue;
      }
      box.entries.push_back({text, droppable});
    }
    post = !std::exchange(s.flushPosted, true);
  }
  if (post) net::post(s.ioc, [&s] { s.flushOutboxes(); });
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

void WebServer::runOnServerThread(std::function<void()> work) { net::post(impl_->ioc, std::move(work)); }

}  // namespace korvel::webhost
