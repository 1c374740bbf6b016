/*
 * Tests how lost MIDI is made good: the sender keeps a journal of what it sent since the last
 * confirmed packet, and the receiver compares it with what it has played and plays the difference.
 * Most cases go through run, which takes a scenario from SendJournal through readJournal to
 * ReceiveJournal::repair. The others look at the written or hand-made journal bytes directly,
 * including ones that must be refused. The last test covers the widening of 16-bit sequence
 * numbers.
 */
#include "network/recovery_journal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace korvel::network {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Messages = std::vector<Bytes>;

// Lies above 16 bits on purpose: packets are counted in 32 bits, while the journal's checkpoint
// holds the low 16, here 0x0005.
constexpr std::uint32_t kFirstPacket = 0x10005;

// One loss to be repaired. The received packets are a prefix of those sent, so the loss is at the
// end: with two packets and received = 1, the second one is missing. The repairs are compared in
// order.
struct Scenario {
  const char* what;
  std::vector<Messages> packets;  // what the sender sent, one entry per packet
  std::size_t received;           // how many of them reached the receiver before the loss
  std::uint64_t ageUs;            // how long ago the packets were sent when the next one goes
  Messages repairs;
};

// Sends the packets, lets the receiver play the first `received`, then
// writes the journal of the packet after the last one and repairs with it.
Messages run(const Scenario& s, std::size_t* journalLength = nullptr) {
  SendJournal sender;
  sender.reset(kFirstPacket);
  ReceiveJournal receiver;
  const std::uint64_t sentUs = 1000000;
  for (std::size_t i = 0; i < s.packets.size(); ++i) {
    for (const Bytes& m : s.packets[i]) {
      // All messages of one packet share its number, and packet i gets kFirstPacket + i. The
      // sender records each of them, whether or not the receiver gets it.
      sender.record(kFirstPacket + static_cast<std::uint32_t>(i), m.data(), m.size(), sentUs);
      if (i < s.received) receiver.apply(m.data(), m.size());
    }
  }
  std::vector<std::uint8_t> journal(SendJournal::kMaxBytes);
  const std::size_t length = sender.write(journal.data(), journal.size(), sentUs + s.ageUs);
  if (journalLength != nullptr) *journalLength = length;
  JournalContents contents;
  // A journal that cannot be read is reported here under the scenario's name; the repair still
  // runs, so the caller's comparison is made as well.
  EXPECT_EQ(readJournal(journal.data(), length, contents), PacketError::None) << s.what;
  Messages out;
  receiver.repair(
      contents,
      [](void* context, const std::uint8_t* m, std::size_t n) {
        // A lambda without captures can serve as a plain function pointer, so the output list has
        // to travel as the context, which is passed as &out below.
        static_cast<Messages*>(context)->emplace_back(m, m + n);
      },
      &out);
  return out;
}

TEST(RecoveryJournalTest, ALossIsRepairedToWhatTheSenderLastSent) {
  // In the first row the note-on arrived and the note-off was lost, so the repair is that
  // note-off, with velocity 0. The two rows with a lone lost note-on differ in age: after 1 ms it
  // is still played, after 500 ms it is left out, as a note that late would disturb more than
  // help. Repairs have an order of their own: C2, E2, B2 were sent, but the controller comes out
  // first, then program, then bend.
  const Scenario cases[] = {
      {"a lost note-off turns the note off",
       {{{0x90, 0x3C, 0x64}}, {{0x80, 0x3C, 0x00}}},
       1,
       1000,
       {{0x80, 0x3C, 0x00}}},
      {"a note-on with velocity 0 counts as note-off",
       {{{0x91, 0x3C, 0x64}}, {{0x91, 0x3C, 0x00}}},
       1,
       1000,
       {{0x81, 0x3C, 0x00}}},
      {"a lost recent note-on is played late", {{{0x90, 0x3C, 0x64}}}, 0, 1000, {{0x90, 0x3C, 0x64}}},
      {"a lost old note-on is not", {{{0x90, 0x3C, 0x64}}}, 0, 500000, {}},
      {"controller, program and pitch bend, controllers first",
       {{{0xC2, 0x05}, {0xE2, 0x00, 0x50}, {0xB2, 0x07, 0x64}}},
       0,
       1000,
       {{0xB2, 0x07, 0x64}, {0xC2, 0x05}, {0xE2, 0x00, 0x50}}},
      {"what the receiver already has is not sent again",
       {{{0xB0, 0x07, 0x64}, {0x90, 0x40, 0x50}}, {{0x90, 0x3C, 0x64}}},
       1,
       1000,
       {{0x90, 0x3C, 0x64}}},
      {"only the last value of a controller counts",
       {{{0xB0, 0x01, 0x10}}, {{0xB0, 0x01, 0x20}}, {{0xB0, 0x01, 0x30}}},
       1,
       1000,
       {{0xB0, 0x01, 0x30}}},
      {"all notes off ends the notes without a note-off each",
       {{{0x90, 0x3C, 0x64}, {0x90, 0x40, 0x64}}, {{0xB0, 0x7B, 0x00}}},
       1,
       1000,
       {{0xB0, 0x7B, 0x00}}},
      {"two channels",
       {{{0x90, 0x3C, 0x64}, {0x9F, 0x24, 0x64}}, {{0x80, 0x3C, 0x00}, {0x8F, 0x24, 0x00}}},
       1,
       1000,
       {{0x80, 0x3C, 0x00}, {0x8F, 0x24, 0x00}}},
      {"system and real-time messages leave no trace", {{{0xF8}, {0xF2, 0x01, 0x02}, {0xF0, 0x01, 0xF7}}}, 0, 1000, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c), c.repairs) << c.what;
}

TEST(RecoveryJournalTest, EveryNoteOfAChannelFitsAndRepairs) {
  Messages on, off, expected;
  for (std::uint8_t n = 0; n < 128; ++n) {
    on.push_back({0x90, n, 0x40});
    expected.push_back({0x80, n, 0x00});
  }
  Messages offs;
  for (std::uint8_t n = 0; n < 128; ++n) offs.push_back({0x80, n, 0x00});
  // The note-ons arrived and all the note-offs were lost. The scenario's own repairs stay empty
  // because run does not read them; the result is compared here. Repairs come in rising note
  // order.
  EXPECT_EQ(run({"128 note-offs", {on, offs}, 1, 1000, {}}), expected);
  Messages ons;
  for (std::uint8_t n = 0; n < 128; ++n) ons.push_back({0x90, n, 0x40});
  // With an age of 1 ms the notes still count as recent, so all 128, the most a 7-bit note number
  // allows, must be played late.
  EXPECT_EQ(run({"128 note-ons", {ons}, 0, 1000, {}}), ons);
}

TEST(RecoveryJournalTest, ConfirmedPacketsLeaveTheJournal) {
  SendJournal sender;
  sender.reset(kFirstPacket);
  const Bytes note = {0x90, 0x3C, 0x64}, controller = {0xB0, 0x07, 0x10};
  sender.record(kFirstPacket, note.data(), note.size(), 0);
  sender.record(kFirstPacket + 1, controller.data(), controller.size(), 0);
  Bytes journal(SendJournal::kMaxBytes);
  // Confirms the packet with the note but not the one after it, so the controller alone must
  // remain in the journal.
  sender.confirm(kFirstPacket);
  JournalContents contents;
  std::size_t length = sender.write(journal.data(), journal.size(), 0);
  ASSERT_EQ(readJournal(journal.data(), length, contents), PacketError::None);
  ASSERT_EQ(contents.channelCount, 1u);
  EXPECT_EQ(contents.channels[0].noteCount, 0u) << "the note was confirmed";
  EXPECT_EQ(contents.channels[0].controllerCount, 1u);
  // The checkpoint names the last confirmed packet by its low 16 bits: 0x10005 is written as
  // 0x0005.
  EXPECT_EQ(contents.checkpoint, static_cast<std::uint16_t>(kFirstPacket));

  sender.confirm(kFirstPacket + 1);
  sender.confirm(kFirstPacket);  // an older confirmation changes nothing
  length = sender.write(journal.data(), journal.size(), 0);
  // With everything confirmed, three bytes are left: a flag byte of 0 and the checkpoint, high
  // byte first. 0x10006 becomes 00 06.
  EXPECT_EQ(Bytes(journal.begin(), journal.begin() + static_cast<std::ptrdiff_t>(length)),
            (Bytes{0x00, 0x00, static_cast<std::uint8_t>(kFirstPacket + 1)}));
}

TEST(RecoveryJournalTest, ChaptersOfOtherKindsAreSkippedByTheirLengths) {
  // A system journal of 4 bytes, then channel 3 with chapters M (4 bytes),
  // W, E (one log), T and A (one log), then channel 5 with chapter P.
  const Bytes journal = {
      0x61, 0x00, 0x09,                    // Y, A, two channel journals, checkpoint 9
      0x00, 0x04, 0xAA, 0xBB,              // system journal
      0x18, 0x10, 0x37,                    // channel 3, 16 bytes: M W E T A
      0x00, 0x04, 0x11, 0x22,              // M
      0x00, 0x40,                          // W: centre
      0x00, 0x3C, 0x10,                    // E
      0x20,                                // T
      0x00, 0x3C, 0x30,                    // A
      0x28, 0x06, 0x80, 0x09, 0x00, 0x00,  // channel 5, 6 bytes: P program 9
  };
  JournalContents contents;
  // The low four bits of the first byte hold the channel count less one: 0x61 means two. In a
  // channel header the channel sits above the low three bits, so 0x18 is channel 3 and 0x28
  // channel 5. The length counts the header too: 3 + 4 + 2 + 3 + 1 + 3 = 16. A wrong step over any
  // chapter would make channel 5 start at the wrong byte.
  ASSERT_EQ(readJournal(journal.data(), journal.size(), contents), PacketError::None);
  ASSERT_EQ(contents.channelCount, 2u);
  EXPECT_EQ(contents.checkpoint, 9);
  EXPECT_EQ(contents.channels[0].channel, 3);
  ASSERT_NE(contents.channels[0].bend, nullptr);
  // The second byte of chapter W. Finding it shows that chapter M before it was passed over by its
  // length of 4.
  EXPECT_EQ(contents.channels[0].bend[1], 0x40);
  EXPECT_EQ(contents.channels[1].channel, 5);
  ASSERT_NE(contents.channels[1].program, nullptr);
  EXPECT_EQ(contents.channels[1].program[0], 9);
}

TEST(RecoveryJournalTest, JournalsThatDoNotAddUpAreRefused) {
  // Each row promises more than it holds or gives a length that cannot be. In the chapter C row,
  // the count byte 0x05 means six entries of two bytes, but the channel journal's length of 6
  // leaves room for one. In the last row, 0x2F promises sixteen channel journals and a single one
  // of three bytes follows.
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"shorter than its header", {0x20, 0x00}},
      {"a channel journal promised but missing", {0x20, 0x00, 0x01}},
      {"a channel journal longer than the packet", {0x20, 0x00, 0x01, 0x00, 0x09, 0x80, 0x05, 0x00}},
      {"a channel journal shorter than its header", {0x20, 0x00, 0x01, 0x00, 0x02, 0x00}},
      {"chapter P beyond the channel journal", {0x20, 0x00, 0x01, 0x00, 0x05, 0x80, 0x05, 0x00, 0x00}},
      {"chapter C with more entries than bytes", {0x20, 0x00, 0x01, 0x00, 0x06, 0x40, 0x05, 0x07, 0x10}},
      {"chapter N logs beyond the end", {0x20, 0x00, 0x01, 0x00, 0x07, 0x08, 0x03, 0x10, 0x3C, 0x40}},
      {"chapter N off bits beyond the end", {0x20, 0x00, 0x01, 0x00, 0x06, 0x08, 0x00, 0x07, 0xFF}},
      {"chapter M shorter than its own header", {0x20, 0x00, 0x01, 0x00, 0x05, 0x20, 0x00, 0x01}},
      {"a system journal longer than the packet", {0x40, 0x00, 0x01, 0x00, 0x09}},
      {"sixteen channels promised, one there", {0x2F, 0x00, 0x01, 0x00, 0x03, 0x00}},
  };
  for (const auto& c : cases) {
    JournalContents contents;
    EXPECT_EQ(readJournal(c.bytes.data(), c.bytes.size(), contents), PacketError::BadJournal) << c.what;
  }
}

TEST(SequenceExtenderTest, NumbersKeepGrowingAcrossTheWrapAndLateOnesStayBehind) {
  SequenceExtender e;
  e.start(0xFFFE);
  const std::uint32_t a = e.extend(0xFFFE);
  const std::uint32_t b = e.extend(0xFFFF);
  const std::uint32_t c = e.extend(0x0000);
  const std::uint32_t d = e.extend(0x0002);
  // The shorter way round decides: 0xFFFD is 5 behind 0x0002 across the wrap, not 65531 ahead, so
  // it becomes a - 1.
  const std::uint32_t late = e.extend(0xFFFD);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, a + 2);
  EXPECT_EQ(d, a + 4);
  EXPECT_EQ(late, a - 1);
  // 0x0003 is one past 0x0002, which is still the highest number seen, so it becomes a + 5.
  EXPECT_EQ(e.extend(0x0003), a + 5) << "a late number does not set the mark back";
}

}  // namespace
}  // namespace korvel::network
