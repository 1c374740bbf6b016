/*
 * Checks capacity, entry format and order of the monitor log, both through an engine and on a bare
 * MonitorLog filled by several threads. Pushes beyond capacity cost the oldest entries, so the
 * tests recognise the survivors by their values or time stamps. A drain hands over what is held,
 * reports how many entries were lost, and leaves the log empty with the loss count back at 0.
 */
#include "traffic/monitor_log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "traffic/traffic_fixture.h"

namespace korvel {
namespace {

using MonitorLogTest = TrafficTest;

TEST_F(MonitorLogTest, FullQueueLosesItsOldestEntry) {
  // The <= makes one push too many: values 0 to MONITOR_CAPACITY, of which 0 is lost. Moving the
  // clock before the push gives the entries distinct time stamps.
  for (std::uint32_t i = 0; i <= MONITOR_CAPACITY; ++i) {
    time.clock.advanceUs(1);
    pushMonitor(engine, &i, 1, MonitorKind::Passed, 1);
  }
  const DrainedMonitor first = drainMonitor(engine);
  ASSERT_EQ(first.entries.size(), MONITOR_CAPACITY);
  EXPECT_EQ(first.lost, 1u);
  EXPECT_EQ(first.entries.front().words[0], 1u);
  EXPECT_EQ(first.entries.back().words[0], MONITOR_CAPACITY);
  EXPECT_EQ(first.entries.back().timeUs, engine.nowMicros());

  const DrainedMonitor second = drainMonitor(engine);
  EXPECT_TRUE(second.entries.empty());
  EXPECT_EQ(second.lost, 0u);
}

TEST_F(MonitorLogTest, EntryKeepsAtMostFourWordsAndZeroesTheRest) {
  const std::uint32_t words[5] = {1, 2, 3, 4, 5};
  pushMonitor(engine, words, 5, MonitorKind::Sent, 9);
  pushMonitor(engine, words, 2, MonitorKind::Watched, 1000);
  const auto log = drain();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].count, 4);
  EXPECT_EQ(log[0].words[3], 4u);
  EXPECT_EQ(log[1].count, 2);
  EXPECT_EQ(log[1].words[2], 0u);
  EXPECT_EQ(log[1].kind, static_cast<std::uint8_t>(MonitorKind::Watched));
  EXPECT_EQ(log[1].id, 1000);
}

TEST(MonitorLogThreads, EntriesFromSeveralThreadsShareOneCapacityAndComeOutInTimeOrder) {
  // Four threads push interleaved time stamps; more than fit in all.
  constexpr std::uint64_t kThreads = 4;
  constexpr std::uint64_t kEach = 6000;
  MonitorLog log;
  std::vector<std::thread> threads;
  for (std::uint64_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (std::uint64_t i = 0; i < kEach; ++i) {
        MonitorEntry e;
        // The stamps interleave without gaps or repeats, covering 0 to 23999: thread 2 at i = 5
        // gives 2 + 4 * 5 = 22. The kept entries must therefore be the consecutive top end.
        e.timeUs = t + kThreads * i;
        e.id = static_cast<std::int32_t>(t);
        log.push(e);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(log.size(), MONITOR_CAPACITY);

  std::vector<MonitorEntry> out;
  EXPECT_EQ(log.drain(out), kThreads * kEach - MONITOR_CAPACITY);
  ASSERT_EQ(out.size(), MONITOR_CAPACITY);
  const std::uint64_t oldestKept = kThreads * kEach - MONITOR_CAPACITY;
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i].timeUs, oldestKept + i) << i;
  EXPECT_EQ(log.drain(out), 0u);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace korvel
