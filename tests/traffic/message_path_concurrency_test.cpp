/*
 * Runs message delivery, statistics, draining, filter changes and counter resets at once on two
 * ports joined to each other. Two threads deliver, a worker alters the first port, and the main
 * thread collects and drains while moving the clock. The deliverers are joined before the stop
 * flag is set, so the worker keeps interfering until the last delivery is done.
 */
#include "traffic/message_path.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "traffic/port_stats.h"
#include "traffic/traffic_fixture.h"

namespace korvel {
namespace {

using MessagePathConcurrency = TrafficTest;

// Delivery threads run the path while the main thread takes statistics and
// drains the monitor and the worker resets counters and changes filters.
TEST_F(MessagePathConcurrency, PathRunsBesideStatisticsResetsAndFilterChanges) {
  auto first = makePort(1);
  auto second = makePort(2);
  setJoins(*first, {second});
  setJoins(*second, {first});
  std::atomic<bool> stop{false};
  auto deliver = [&](Engine::Port& port) {
    const Bytes messages[] = {{0x90, 0x3C, 0x64}, {0xF8}, {0xF0, 0x01, 0x02, 0xF7}, {0xB0, 0x07, 0x70}};
    for (int i = 0; i < 4000; ++i) {
      const Bytes& m = messages[i % 4];
      receiveCallback(port.handle, m.data(), static_cast<std::uint32_t>(m.size()), port.link.get());
    }
  };
  std::thread a([&] { deliver(*first); });
  std::thread b([&] { deliver(*second); });
  std::thread worker([&] {
    Filters f;
    while (!stop.load()) {
      f.clock = !f.clock;
      setFilters(*first, f);
      first->msgs.store(0);
      first->latSum.store(0.0);
      const std::uint32_t word = 0x20903C64;
      sendWords(engine, 2, &word, 1);
    }
  });
  for (int i = 0; i < 200; ++i) {
    time.clock.advanceMs(5);
    collectPortStats(engine);
    drainMonitor(engine);
  }
  a.join();
  b.join();
  stop = true;
  worker.join();

  // Exact, as the worker leaves this counter alone and neither forwarded nor sent messages count
  // here; the resets make the first port's total just an upper bound.
  EXPECT_EQ(second->msgs.load(), 4000u);
  EXPECT_LE(first->msgs.load(), 4000u);
}

}  // namespace
}  // namespace korvel
