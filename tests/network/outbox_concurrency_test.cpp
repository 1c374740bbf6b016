// Several delivery threads append to one outbox while the network thread
// takes from it: nothing is torn, nothing comes twice, each thread's
// messages keep their order, and what was refused was counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "network/outbox.h"

namespace korvel::network {
namespace {

TEST(OutboxConcurrencyTest, WritersAndTheTakerNeverSeeEachOthersHalfWrittenMessages) {
  constexpr int kWriters = 4;
  constexpr std::uint32_t kEach = 20000;
  Outbox box(1 << 14);  // small, so that it fills and wraps often
  std::atomic<int> running{kWriters};
  std::vector<std::thread> writers;
  std::atomic<std::uint64_t> refused{0};
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (std::uint32_t i = 0; i < kEach; ++i) {
        // Lengths vary so that records of every size meet the ring's end.
        std::uint8_t message[64];
        const std::uint32_t length = 8 + i % 50;
        std::memcpy(message, &i, 4);
        message[4] = static_cast<std::uint8_t>(w);
        for (std::uint32_t b = 5; b < length; ++b) message[b] = static_cast<std::uint8_t>(i + b);
        if (!box.push(message, length, i, static_cast<std::uint32_t>(w))) refused.fetch_add(1);
      }
      running.fetch_sub(1);
    });
  }
  std::vector<std::int64_t> last(kWriters, -1);
  std::uint64_t taken = 0;
  std::vector<Outbox::Message> listed;
  bool torn = false;
  for (;;) {
    const bool done = running.load() == 0;
    box.peek(listed);
    for (const auto& m : listed) {
      std::uint32_t i;
      std::memcpy(&i, m.data, 4);
      const int w = m.data[4];
      if (w >= kWriters || m.from != static_cast<std::uint32_t>(w) || m.timeUs != i || m.length != 8 + i % 50 ||
          static_cast<std::int64_t>(i) <= last[w]) {
        torn = true;
        continue;
      }
      for (std::uint32_t b = 5; b < m.length; ++b) torn = torn || m.data[b] != static_cast<std::uint8_t>(i + b);
      last[w] = i;
      ++taken;
    }
    box.release();
    if (done && listed.empty()) break;
  }
  for (auto& t : writers) t.join();
  EXPECT_FALSE(torn);
  EXPECT_EQ(taken + refused.load(), std::uint64_t{kWriters} * kEach);
  EXPECT_EQ(box.dropped(), refused.load());
}

}  // namespace
}  // namespace korvel::network
