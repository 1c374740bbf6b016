// The Windows MIDI Services engine under several threads at once: service
// restarts while the worker closes and reopens ports, and deliveries from
// several service threads.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "portengines/wms/service_watch.h"
#include "portengines/wms/wms_port.h"
#include "sim/sim_midi_service.h"
#include "sim/test_clock.h"

namespace korvel::wms {
namespace {

// One open of a port, as the core would hold it: the context must not be
// called once the close of its handle has returned.
struct Opening {
  std::atomic<bool> closed{false};
  std::atomic<int> lost{0};
  std::atomic<int> messages{0};
  std::atomic<int>* lateCalls = nullptr;
};

void KORVEL_WINAPI countingCallback(PortHandle, const std::uint8_t* data, std::uint32_t, void* context) {
  auto* o = static_cast<Opening*>(context);
  // Stay a moment, so a close that does not wait for a report in progress
  // would be seen returning during it.
  for (int i = 0; i < 20; ++i) std::this_thread::yield();
  if (o->closed.load()) o->lateCalls->fetch_add(1);
  if (data == nullptr) {
    o->lost.fetch_add(1);
  } else {
    o->messages.fetch_add(1);
  }
}

TEST(WmsConcurrency, RestartsWhilePortsCloseAndReopen) {
  sim::ScopedTestClock clock;
  sim::SimMidiService service;
  ServiceWatcher watcher;
  watcher.begin();

  std::atomic<int> lateCalls{0};
  std::vector<std::unique_ptr<Opening>> openings;  // kept to the end: late calls are counted, not crashes
  constexpr int kSlots = 4;
  std::array<WPort*, kSlots> ports{};
  std::array<Opening*, kSlots> current{};
  const std::u16string names[kSlots] = {u"Piano 1", u"Piano 2", u"Drums", u"Bass"};

  auto open = [&](int slot) {
    openings.push_back(std::make_unique<Opening>());
    Opening* o = openings.back().get();
    o->lateCalls = &lateCalls;
    current[slot] = o;
    ports[slot] = static_cast<WPort*>(createWmsPort(names[slot].c_str(), countingCallback, o, 65535));
  };
  auto close = [&](int slot) {
    if (ports[slot] != nullptr) closeWmsPort(ports[slot]);
    ports[slot] = nullptr;
    current[slot]->closed.store(true);
  };

  for (int s = 0; s < kSlots; ++s) open(s);

  std::atomic<bool> stop{false};
  std::atomic<int> restarts{0};
  std::thread restarter([&] {
    while (!stop.load()) {
      service.restartService();
      if (watcher.step()) restarts.fetch_add(1);
    }
  });
  std::vector<std::thread> deliverers;
  for (int t = 0; t < 2; ++t) {
    deliverers.emplace_back([&] {
      const std::vector<std::uint32_t> words{0x20903C64, 0x10F80000, 0x40803C00, 0};
      while (!stop.load()) service.deliverToAll(words);
    });
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
  int rounds = 0;
  while (std::chrono::steady_clock::now() < deadline && rounds < 2000) {
    for (int s = 0; s < kSlots; ++s) {
      close(s);
      open(s);
    }
    ++rounds;
  }
  stop.store(true);
  restarter.join();
  for (auto& t : deliverers) t.join();
  for (int s = 0; s < kSlots; ++s) close(s);

  EXPECT_EQ(lateCalls.load(), 0);
  int lost = 0;
  for (const auto& o : openings) {
    EXPECT_LE(o->lost.load(), 1);
    lost += o->lost.load();
  }
  EXPECT_GT(restarts.load(), 0);
  EXPECT_GT(lost, 0) << "no lost report ran during the test";
}

TEST(WmsConcurrency, DeliveriesFromSeveralThreadsDoNotOverlap) {
  sim::ScopedTestClock clock;
  sim::SimMidiService service;

  struct Counter {
    std::atomic<bool> inside{false};
    std::atomic<int> overlaps{0};
    std::atomic<int> messages{0};
  } counter;
  struct Callback {
    static void KORVEL_WINAPI receive(PortHandle, const std::uint8_t*, std::uint32_t, void* context) {
      auto* c = static_cast<Counter*>(context);
      if (c->inside.exchange(true)) c->overlaps.fetch_add(1);
      c->messages.fetch_add(1);
      c->inside.store(false);
    }
  };
  auto* port = static_cast<WPort*>(createWmsPort(u"Piano 1", &Callback::receive, &counter, 65535));
  ASSERT_NE(port, nullptr);

  constexpr int kThreads = 4;
  constexpr int kBuffers = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // A note, then a system exclusive message in two packets: the
      // reassembly of one thread must not mix with another's.
      const std::vector<std::uint32_t> words{0x20903C64, 0x30160102, 0x03040506, 0x30310700, 0};
      for (int i = 0; i < kBuffers; ++i) service.deliver(port->devicePath, words);
    });
  }
  for (auto& t : threads) t.join();
  closeWmsPort(port);

  EXPECT_EQ(counter.overlaps.load(), 0);
  EXPECT_EQ(counter.messages.load(), kThreads * kBuffers * 2);
}

}  // namespace
}  // namespace korvel::wms
