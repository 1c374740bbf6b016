/*
 * Checks the monitor log's drains against threads that push at the same time. Entries carry a
 * running number, so the draining side can check both order and completeness: numbers must rise,
 * and received plus lost must equal the pushes. Drains run while writers are busy, and one more
 * follows the join, since entries pushed after the last busy drain would otherwise be missing from
 * the sum.
 */
#include "traffic/monitor_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace korvel {
namespace {

TEST(MonitorLogConcurrency, DrainsWhilePushingLoseNothingUncountedAndKeepEachThreadsOrder) {
  constexpr int kThreads = 8;
  constexpr std::uint32_t kEach = 20000;
  MonitorLog log;
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, &running, t] {
      for (std::uint32_t i = 0; i < kEach; ++i) {
        MonitorEntry e;
        e.timeUs = i;
        e.words[0] = i;
        e.id = t;
        log.push(e);
      }
      running.fetch_sub(1);
    });
  }

  std::uint64_t received = 0;
  std::uint64_t lost = 0;
  std::vector<std::int64_t> lastSeen(kThreads, -1);
  std::vector<MonitorEntry> out;
  auto take = [&] {
    lost += log.drain(out);
    received += out.size();
    for (const auto& e : out) {
      // A failed ASSERT leaves just this lambda, so the test still goes on to join its threads.
      // The start value -1 lets entry 0 pass.
      ASSERT_GT(static_cast<std::int64_t>(e.words[0]), lastSeen[static_cast<std::size_t>(e.id)]) << "thread " << e.id;
      lastSeen[static_cast<std::size_t>(e.id)] = e.words[0];
    }
  };
  while (running.load() > 0) take();
  for (auto& th : threads) th.join();
  take();

  EXPECT_EQ(received + lost, std::uint64_t{kThreads} * kEach);
  // Losses hit old entries, so the newest one of a thread, 19999, must arrive.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(lastSeen[static_cast<std::size_t>(t)], kEach - 1) << t;
}

// A drain reads a ring while its writer goes on: taken when the ring is
// full, the oldest entries it copies are the very slots being written next.
// What comes out must be whole entries, in order, and what does not must be
// counted lost.
TEST(MonitorLogConcurrency, DrainOfAFullRingBeingWrittenGivesOnlyWholeEntries) {
  constexpr std::uint32_t kPushes = 400000;
  MonitorLog log;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (std::uint32_t i = 0; i < kPushes; ++i) {
      // The fields are derived from i, so an entry mixed from two pushes fails a comparison: i =
      // 0x1234 gives count 0x34 and kind 0x12.
      MonitorEntry e;
      e.timeUs = i;
      e.words[0] = i;
      e.words[1] = ~i;
      e.words[2] = i * 3u;
      e.words[3] = i ^ 0x55555555u;
      e.count = static_cast<std::uint8_t>(i);
      e.kind = static_cast<std::uint8_t>(i >> 8);
      e.id = static_cast<std::int32_t>(i);
      log.push(e);
    }
    done.store(true);
  });

  std::uint64_t received = 0;
  std::uint64_t lost = 0;
  std::int64_t last = -1;
  std::vector<MonitorEntry> out;
  auto take = [&] {
    lost += log.drain(out);
    received += out.size();
    for (const auto& e : out) {
      const auto i = static_cast<std::uint32_t>(e.timeUs);
      ASSERT_EQ(e.words[0], i);
      ASSERT_EQ(e.words[1], ~i);
      ASSERT_EQ(e.words[2], i * 3u);
      ASSERT_EQ(e.words[3], i ^ 0x55555555u);
      ASSERT_EQ(e.count, static_cast<std::uint8_t>(i));
      ASSERT_EQ(e.kind, static_cast<std::uint8_t>(i >> 8));
      ASSERT_EQ(e.id, static_cast<std::int32_t>(i));
      ASSERT_GT(static_cast<std::int64_t>(i), last);
      last = i;
    }
  };
  // Waiting for a full log makes the drain meet the writer at the oldest slots. The inner loop
  // tests done too, or a log still below capacity after the last push would keep it spinning
  // forever.
  while (!done.load()) {
    while (!done.load() && log.size() < MONITOR_CAPACITY) std::this_thread::yield();
    take();
  }
  writer.join();
  take();

  EXPECT_EQ(received + lost, kPushes);
  EXPECT_EQ(last, kPushes - 1);
}

}  // namespace
}  // namespace korvel
