/*
 * Checks the byte ring that carries MIDI messages to the network thread, here with one thread
 * doing both sides. Messages go in with push, which returns false and counts a drop when it cannot
 * take one. They come out in two steps: peek lists what is there, and release gives the room back.
 * The tests cover order, a full ring, records meeting the end of the ring and a message too large
 * for it.
 */
#include "network/outbox.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace korvel::network {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Owns its bytes, so a test can still compare them after release has let the ring reuse the room.
struct Taken {
  Bytes bytes;
  std::uint64_t timeUs;
  std::uint32_t from;
};

std::vector<Taken> takeAll(Outbox& box) {
  std::vector<Outbox::Message> listed;
  box.peek(listed);
  std::vector<Taken> out;
  // The copy has to come before release: m.data is a bare pointer, and the room is given back
  // below.
  for (const auto& m : listed) out.push_back({Bytes(m.data, m.data + m.length), m.timeUs, m.from});
  box.release();
  return out;
}

TEST(OutboxTest, MessagesComeOutInOrderWithTheirTimeAndSender) {
  Outbox box(4096);
  const Bytes a = {0x90, 0x3C, 0x64}, b = {0xF8}, c = {0xF0, 1, 2, 3, 0xF7};
  ASSERT_TRUE(box.push(a.data(), 3, 10, 0));
  ASSERT_TRUE(box.push(b.data(), 1, 20, 7));
  ASSERT_TRUE(box.push(c.data(), 5, 30, 0));
  const auto taken = takeAll(box);
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0].bytes, a);
  EXPECT_EQ(taken[1].bytes, b);
  EXPECT_EQ(taken[1].from, 7u);
  EXPECT_EQ(taken[2].bytes, c);
  EXPECT_EQ(taken[2].timeUs, 30u);
  EXPECT_TRUE(takeAll(box).empty());
}

TEST(OutboxTest, AFullRingDropsAndCountsUntilTheTakerFreesRoom) {
  Outbox box(4096);
  const Bytes note = {0x90, 0x3C, 0x64};  // a record of 32 bytes: 128 fit
  int pushed = 0;
  while (box.push(note.data(), 3, 0, 0)) ++pushed;
  EXPECT_EQ(pushed, 128);
  EXPECT_FALSE(box.push(note.data(), 3, 0, 0));
  // Two refusals: the push that ended the loop and the one just above.
  EXPECT_EQ(box.dropped(), 2u);
  EXPECT_EQ(takeAll(box).size(), 128u);
  EXPECT_TRUE(box.push(note.data(), 3, 0, 0));
}

TEST(OutboxTest, MessagesWrapAroundTheEndOfTheRingWhole) {
  Outbox box(4096);
  Bytes big(700);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i);
  // Round after round, so that records land across the end of the ring.
  for (int round = 0; round < 40; ++round) {
    // Each round puts more than 700 bytes through the ring, so 40 rounds pass over 28000 bytes
    // through 4096 and go round it at least six times.
    ASSERT_TRUE(box.push(big.data(), static_cast<std::uint32_t>(big.size()), static_cast<std::uint64_t>(round), 0));
    const Bytes small = {0xF8};
    ASSERT_TRUE(box.push(small.data(), 1, 0, 0));
    const auto taken = takeAll(box);
    ASSERT_EQ(taken.size(), 2u) << round;
    EXPECT_EQ(taken[0].bytes, big) << round;
    EXPECT_EQ(taken[0].timeUs, static_cast<std::uint64_t>(round));
  }
}

TEST(OutboxTest, AMessageLargerThanAQuarterOfTheRingIsRefused) {
  Outbox box(4096);
  const Bytes huge(box.maxMessage(), 0x01);
  // The ring is empty here, so the refusal comes from the size alone and not from a lack of room.
  // It counts as a drop all the same.
  EXPECT_FALSE(box.push(huge.data(), static_cast<std::uint32_t>(huge.size()), 0, 0));
  EXPECT_EQ(box.dropped(), 1u);
}

}  // namespace
}  // namespace korvel::network
