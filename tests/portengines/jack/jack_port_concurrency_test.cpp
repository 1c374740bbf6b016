// The send queue between the threads that send and JACK's process thread:
// several producers at once against one consumer that never waits.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "portengines/jack/jack_port.h"

namespace korvel::jack {
namespace {

// Each message describes itself: the producer, a 16-bit counter with its low byte first, then
// filler derived from the counter. Message 300 has 3 + 300 % 8 = 7 bytes and carries 2C 01 as its
// counter. The consumer can thus detect loss, reordering and mixed records without sharing
// anything else with the producers.
TEST(SendQueueConcurrency, EveryMessageArrivesWholeAndEachProducerInOrder) {
  constexpr int kProducers = 4;
  constexpr int kEach = 20000;
  auto queue = std::make_unique<SendQueue>();
  std::atomic<int> running{kProducers};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach;) {
        // Lengths 3 to 10, so records wrap at every place of the ring.
        const std::uint8_t length = static_cast<std::uint8_t>(3 + i % 8);
        std::uint8_t m[10];
        m[0] = static_cast<std::uint8_t>(p);
        m[1] = static_cast<std::uint8_t>(i & 0xFF);
        m[2] = static_cast<std::uint8_t>(i >> 8);
        for (std::uint8_t k = 3; k < length; ++k) m[k] = static_cast<std::uint8_t>(i + k);
        // A refused push leaves i alone, so the same message is built and tried again and none is
        // skipped.
        if (queue->push(m, length)) {
          ++i;
        } else {
          std::this_thread::yield();
        }
      }
      running.fetch_sub(1);
    });
  }
  std::vector<int> next(kProducers, 0);
  std::vector<std::uint8_t> scratch(SendQueue::kCapacity);
  bool whole = true;
  auto check = [&](const std::uint8_t* m, std::uint32_t length) {
    const int p = m[0];
    const int i = m[1] | m[2] << 8;
    // The producer is tested first, since a corrupt value would index past the end of next.
    if (p >= kProducers || i != (next[p] & 0xFFFF) || length != 3u + static_cast<std::uint32_t>(next[p] % 8)) {
      whole = false;
      return;
    }
    for (std::uint32_t k = 3; k < length; ++k) {
      if (m[k] != static_cast<std::uint8_t>(next[p] + static_cast<int>(k))) whole = false;
    }
    ++next[p];
  };
  while (running.load() > 0) queue->drain(scratch.data(), check);
  // A producer may push its last messages after the loop's final drain and then count itself out.
  // Once running is 0 every push is done, so this drain collects what remains.
  queue->drain(scratch.data(), check);
  for (auto& t : producers) t.join();
  EXPECT_TRUE(whole);
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], kEach) << "producer " << p;
}

}  // namespace
}  // namespace korvel::jack
