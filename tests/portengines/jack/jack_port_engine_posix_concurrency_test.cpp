// The JACK engine's threads against a JACK server of the test's own: the
// process thread delivering and echoing while the worker makes and ends
// ports (each a new table for the process thread) and other threads send
// through the queues; and a server that dies while traffic flows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "portengines/jack/jack_port_engine.h"
#include "sim/jack_client.h"
#include "sim/jack_server.h"
#include "support/eventually.h"

namespace korvel::jack {
namespace {

using namespace std::chrono_literals;
using sim::JackClient;
using sim::JackServer;

// ThreadSanitizer runs these several times slower than a plain build.
template <class Ok>
bool eventually(Ok ok) {
  return test::eventually(ok, 10s);
}

// What one port's receive callback saw; an echo sends each message back out
// of the port on the delivering thread, as the core does with a port's own
// output.
struct Seen {
  JackPortEngine* engine = nullptr;
  bool echo = false;
  std::atomic<int> messages{0};
  std::atomic<int> lost{0};
  std::atomic<bool> afterLost{false};
};

void KORVEL_WINAPI onReceive(PortHandle handle, const std::uint8_t* data, std::uint32_t length, void* context) {
  auto* seen = static_cast<Seen*>(context);
  if (data == nullptr) {
    seen->lost.fetch_add(1);
    return;
  }
  if (seen->lost.load() > 0) seen->afterLost.store(true);
  seen->messages.fetch_add(1);
  if (seen->echo) seen->engine->send(handle, data, length);
}

constexpr std::uint32_t kMaxSysex = 65535;

TEST(JackEngineConcurrency, TrafficFlowsWhilePortsComeAndGoAndOtherThreadsSend) {
  JackServer server;
  ASSERT_TRUE(server.started());
  // Before the engine, so that it outlives every callback, whatever ends
  // the test.
  Seen seen;
  JackPortEngine engine(jackLibrary());
  ASSERT_TRUE(engine.probe());
  seen.engine = &engine;
  seen.echo = true;
  const PortHandle wire = engine.create(u"Wire", &onReceive, &seen, kMaxSysex);
  ASSERT_NE(wire, nullptr);
  JackClient player("korvel-player"), listener("korvel-listener");
  ASSERT_TRUE(player.ok() && listener.ok());
  ASSERT_TRUE(player.connect(player.sendPort(), engine.inputPortName(wire)));
  ASSERT_TRUE(listener.connect(engine.outputPortName(wire), listener.recvPort()));
  // Until the connections are in JACK's running graph; then until a tune
  // request sent after the probes came back, and with it every probe.
  ASSERT_TRUE(eventually([&] {
    player.send({0xFE});
    std::this_thread::sleep_for(10ms);
    return !listener.received().empty();
  }));
  player.send({0xF6});
  ASSERT_TRUE(eventually([&] {
    const auto got = listener.received();
    return !got.empty() && got.back().bytes == std::vector<std::uint8_t>{0xF6};
  }));
  listener.clear();
  seen.messages.store(0);

  constexpr int kPlayed = 600;
  constexpr int kQueued = 300;
  std::atomic<bool> churning{true};
  Seen other;
  other.engine = &engine;
  std::thread churn([&] {
    for (int i = 0; churning.load(); ++i) {
      const PortHandle h = engine.create((u"Churn " + std::u16string(1, static_cast<char16_t>(u'a' + i % 26))).c_str(),
                                         &onReceive, &other, kMaxSysex);
      if (h != nullptr) engine.close(h);
    }
  });
  std::thread sender([&] {
    for (int i = 0; i < kQueued; ++i) {
      const std::uint8_t cc[3] = {0xB1, static_cast<std::uint8_t>(i & 0x7F), static_cast<std::uint8_t>(i >> 7)};
      while (!engine.send(wire, cc, 3)) std::this_thread::yield();
      if (i % 30 == 0) std::this_thread::sleep_for(2ms);
    }
  });
  for (int i = 0; i < kPlayed; ++i) {
    player.send({0x90, static_cast<std::uint8_t>(i & 0x7F), static_cast<std::uint8_t>(1 + (i >> 7))});
    if (i % 20 == 19) std::this_thread::sleep_for(3ms);
  }
  sender.join();
  EXPECT_TRUE(player.waitForSent(20s));
  EXPECT_TRUE(listener.waitForReceived(kPlayed + kQueued, 20s));
  churning.store(false);
  churn.join();

  EXPECT_EQ(seen.messages.load(), kPlayed);
  const auto received = listener.received();
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kPlayed + kQueued));
  // Each stream keeps its order, however the two interleave.
  int notes = 0, controls = 0;
  for (const auto& e : received) {
    ASSERT_EQ(e.bytes.size(), 3u);
    const int n = e.bytes[1] | (e.bytes[0] == 0x90 ? (e.bytes[2] - 1) << 7 : e.bytes[2] << 7);
    if (e.bytes[0] == 0x90) {
      EXPECT_EQ(n, notes++);
    } else {
      EXPECT_EQ(e.bytes[0], 0xB1);
      EXPECT_EQ(n, controls++);
    }
  }
  engine.close(wire);
}

TEST(JackEngineConcurrency, AServerDyingUnderTrafficLosesEachPortOnceAndDeliversNothingAfter) {
  JackServer server;
  ASSERT_TRUE(server.started());
  std::vector<std::unique_ptr<Seen>> seen;
  JackPortEngine engine(jackLibrary());
  ASSERT_TRUE(engine.probe());
  constexpr int kPorts = 8;
  std::vector<PortHandle> handles;
  auto player = std::make_unique<JackClient>("korvel-player", kPorts);
  ASSERT_TRUE(player->ok());
  for (int i = 0; i < kPorts; ++i) {
    seen.push_back(std::make_unique<Seen>());
    seen.back()->engine = &engine;
    seen.back()->echo = true;
    const PortHandle h = engine.create((u"Port " + std::u16string(1, static_cast<char16_t>(u'A' + i))).c_str(),
                                       &onReceive, seen.back().get(), kMaxSysex);
    ASSERT_NE(h, nullptr);
    handles.push_back(h);
    ASSERT_TRUE(player->connect(player->sendPort(static_cast<std::size_t>(i)), engine.inputPortName(h)));
  }
  std::atomic<bool> sending{true};
  std::thread sender([&] {
    for (int i = 0; sending.load(); ++i) {
      const std::uint8_t note[3] = {0x90, static_cast<std::uint8_t>(i & 0x7F), 0x40};
      (void)engine.send(handles[static_cast<std::size_t>(i % kPorts)], note, 3);
      std::this_thread::sleep_for(1ms);
    }
  });
  for (int i = 0; i < 400; ++i) {
    player->send({0x90, static_cast<std::uint8_t>(i & 0x7F), 0x40}, static_cast<std::size_t>(i % kPorts));
  }
  EXPECT_TRUE(eventually([&] { return seen.front()->messages.load() > 0; }));
  player.reset();
  server.kill();

  EXPECT_TRUE(eventually([&] {
    for (const auto& s : seen) {
      if (s->lost.load() == 0) return false;
    }
    return true;
  }));
  std::this_thread::sleep_for(200ms);
  sending.store(false);
  sender.join();
  for (int i = 0; i < kPorts; ++i) {
    EXPECT_EQ(seen[static_cast<std::size_t>(i)]->lost.load(), 1) << "port " << i;
    EXPECT_FALSE(seen[static_cast<std::size_t>(i)]->afterLost.load()) << "port " << i;
  }
  for (const PortHandle h : handles) engine.close(h);
}

// A watch ends with unwatchInput: once it returned, the process thread
// calls its callback no more, so the core may free what the callback uses.
TEST(JackEngineConcurrency, AWatchDeliversNothingOnceItsUnwatchReturned) {
  JackServer server;
  ASSERT_TRUE(server.started());
  struct Watch {
    std::atomic<int> messages{0};
    std::atomic<bool> ended{false};
    std::atomic<bool> afterEnd{false};
  };
  // Before the engine, so that they outlive every callback whatever ends
  // the test.
  std::vector<std::unique_ptr<Watch>> watches;
  JackPortEngine engine(jackLibrary());
  ASSERT_TRUE(engine.probe());
  JackClient keys("korvel-keys", 1, true);
  ASSERT_TRUE(keys.ok());
  const std::string port = keys.sendPort();
  const std::u16string source(port.begin(), port.end());
  std::atomic<bool> playing{true};
  std::thread player([&] {
    for (int i = 0; playing.load(); ++i) {
      keys.send({0x90, static_cast<std::uint8_t>(i & 0x7F), 0x40});
      std::this_thread::sleep_for(1ms);
    }
  });
  auto onWatched = [](PortHandle, const std::uint8_t*, std::uint32_t, void* context) {
    auto* watch = static_cast<Watch*>(context);
    if (watch->ended.load()) watch->afterEnd.store(true);
    watch->messages.fetch_add(1);
  };
  for (int round = 0; round < 20; ++round) {
    watches.push_back(std::make_unique<Watch>());
    Watch& watch = *watches.back();
    const PortHandle handle = engine.watchInput(source.c_str(), onWatched, &watch);
    ASSERT_NE(handle, nullptr) << "round " << round;
    EXPECT_TRUE(eventually([&] { return watch.messages.load() > 0; })) << "round " << round;
    engine.unwatchInput(handle);
    watch.ended.store(true);
  }
  std::this_thread::sleep_for(50ms);
  playing.store(false);
  player.join();
  for (std::size_t i = 0; i < watches.size(); ++i) EXPECT_FALSE(watches[i]->afterEnd.load()) << "round " << i;
}

}  // namespace
}  // namespace korvel::jack
