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
      ASSERT_GT(static_cast<std::int64_t>(e.words[0]), lastSeen[static_cast<std::size_t>(e.id)]) << "thread " << e.id;
      lastSeen[static_cast<std::size_t>(e.id)] = e.words[0];
    }
  };
  while (running.load() > 0) take();
  for (auto& th : threads) th.join();
  take();

  EXPECT_EQ(received + lost, std::uint64_t{kThreads} * kEach);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(lastSeen[static_cast<std::size_t>(t)], kEach - 1) << t;
}

}  // namespace
}  // namespace korvel
