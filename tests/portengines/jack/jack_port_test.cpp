/*
 * Pushes byte messages into a SendQueue and drains them on the same thread, checking that contents
 * and order survive the ring's end and that a message which does not fit is refused whole. Each
 * check reads through drainAll, which empties the queue for the next step.
 */
#include "portengines/jack/jack_port.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace korvel::jack {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> drainAll(SendQueue& queue) {
  std::vector<Bytes> out;
  // An accepted message is always shorter than the ring, so scratch of the full capacity holds the
  // longest one.
  std::vector<std::uint8_t> scratch(SendQueue::kCapacity);
  queue.drain(scratch.data(), [&](const std::uint8_t* d, std::uint32_t n) { out.emplace_back(d, d + n); });
  return out;
}

TEST(SendQueue, KeepsOrderAcrossTheEndOfTheRing) {
  auto queue = std::make_unique<SendQueue>();
  // Records of 1002 bytes: the second round wraps around the end.
  std::vector<Bytes> all;
  for (int round = 0; round < 3; ++round) {
    std::vector<Bytes> pushed;
    for (int i = 0; i < 10; ++i) {
      Bytes m(1000, static_cast<std::uint8_t>(round * 10 + i));
      ASSERT_TRUE(queue->push(m.data(), static_cast<std::uint32_t>(m.size())));
      pushed.push_back(m);
    }
    EXPECT_EQ(drainAll(*queue), pushed);
  }
  EXPECT_TRUE(drainAll(*queue).empty());
}

TEST(SendQueue, RefusesWhatDoesNotFitUntilDrained) {
  auto queue = std::make_unique<SendQueue>();
  // Each record takes two bytes beyond its data, so this one fills the ring exactly and even a
  // one-byte push must then fail.
  const Bytes big(SendQueue::kCapacity - 2, 0x11);
  const Bytes tooBig(SendQueue::kCapacity - 1, 0x11);
  const Bytes one = {0xF8};
  EXPECT_FALSE(queue->push(tooBig.data(), static_cast<std::uint32_t>(tooBig.size())));
  EXPECT_FALSE(queue->push(one.data(), 0));
  ASSERT_TRUE(queue->push(big.data(), static_cast<std::uint32_t>(big.size())));
  EXPECT_FALSE(queue->push(one.data(), 1));
  EXPECT_EQ(drainAll(*queue), std::vector<Bytes>{big});
  EXPECT_TRUE(queue->push(one.data(), 1));
  EXPECT_EQ(drainAll(*queue), std::vector<Bytes>{one});
}

}  // namespace
}  // namespace korvel::jack
