// The server in this process, with its own thread, reached by WebSocket
// clients of the test's own: what it holds while its thread is stalled, and
// how a connection that ends abnormally still reaches the main loop.
#include "shell/webhost/web_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/web_client.h"

#if defined(__SANITIZE_ADDRESS__)
#define KORVEL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVEL_TEST_ASAN 1
#endif
#endif

#ifndef KORVEL_TEST_ASAN
namespace {
// While not 0, every allocation of at least this many bytes fails, the way
// it does when memory runs out. AddressSanitizer keeps its own allocator,
// so there the test that uses it is skipped.
std::atomic<std::size_t> failAllocationsFrom{0};
}  // namespace

void* operator new(std::size_t size) {
  const std::size_t limit = failAllocationsFrom.load(std::memory_order_relaxed);
  if (limit != 0 && size >= limit) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace korvel::webhost {
namespace {

using namespace std::chrono_literals;
using korvel::sim::WebClient;

class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.start(error)) << error;
  }

  korvel::sim::Handshake good() const {
    return {"", "http://127.0.0.1:" + std::to_string(server_.port()), "/ws?token=" + token_};
  }

  // The next event of `kind` within 5 s.
  std::optional<ServerEvent> nextEvent(ServerEvent::Kind kind) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (pending_.empty()) server_.waitEvents(pending_, deadline);
      while (!pending_.empty()) {
        ServerEvent e = std::move(pending_.front());
        pending_.erase(pending_.begin());
        if (e.kind == kind) return e;
      }
    }
    return std::nullopt;
  }

  // Connects a client and learns its id from a first command.
  ClientId connect(WebClient& client) {
    if (!client.open() || !client.send(R"({"cmd":"ready"})")) return 0;
    const auto e = nextEvent(ServerEvent::Kind::Command);
    return e ? e->client : 0;
  }

  korvel::sim::TempDir dir_;
  const std::string token_ = std::string(32, 'b');
  WebServer server_{{0, dir_.path().string(), token_}};
  std::vector<ServerEvent> pending_;
};

TEST_F(WebServerTest, AStalledServerThreadHoldsOneTickPerClientAndKeepsTheOrder) {
  WebClient client(server_.port(), good());
  const ClientId id = connect(client);
  ASSERT_NE(id, 0u);

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> held{false};
  server_.runOnServerThread([&held, released] {
    held.store(true);
    released.wait_for(10s);
  });
  ASSERT_TRUE(korvel::test::eventually([&] { return held.load(); }));

  // Ticks made 30 times a second for three minutes, all while stalled.
  std::vector<std::weak_ptr<const std::string>> ticks;
  for (int i = 0; i < 5400; ++i) {
    auto tick = std::make_shared<const std::string>(R"({"type":"tick","n":)" + std::to_string(i) + "}");
    ticks.push_back(tick);
    server_.send({id}, std::move(tick), true);
  }
  server_.send({id}, std::make_shared<const std::string>(R"({"type":"hello"})"), false);
  auto last = std::make_shared<const std::string>(R"({"type":"tick","n":"last"})");
  server_.send({id}, last, true);
  int waiting = 0;
  for (const auto& t : ticks) waiting += t.expired() ? 0 : 1;
  EXPECT_EQ(waiting, 0) << "ticks replaced by newer ones are still held";
  last.reset();

  release.set_value();
  EXPECT_EQ(client.read(5s), R"({"type":"hello"})");
  EXPECT_EQ(client.read(5s), R"({"type":"tick","n":"last"})");
  client.close();
}

TEST_F(WebServerTest, AClientWhoseHandlerThrowsIsReportedGoneAndOthersGoOn) {
#ifdef KORVEL_TEST_ASAN
  GTEST_SKIP() << "the allocator cannot be made to fail under AddressSanitizer";
#else
  WebClient client(server_.port(), good());
  const ClientId id = connect(client);
  ASSERT_NE(id, 0u);

  // A command whose buffer cannot be had throws on the server's thread.
  const std::string big(512 * 1024, 'x');
  failAllocationsFrom.store(256 * 1024);
  client.send(big);
  const auto closed = nextEvent(ServerEvent::Kind::Closed);
  failAllocationsFrom.store(0);
  ASSERT_TRUE(closed) << "the main loop was never told the client is gone";
  EXPECT_EQ(closed->client, id);

  WebClient next(server_.port(), good());
  EXPECT_NE(connect(next), 0u);
  next.close();
#endif
}

}  // namespace
}  // namespace korvel::webhost
