/*
 * Checks the wire format of RTP-MIDI in both directions. Session commands (invitation, answers,
 * goodbye, clock sync, feedback) are written, read back and compared byte for byte. For MIDI data,
 * readDataPacket splits a datagram into header, command list and journal, and forEachListCommand
 * then walks the list; the helper commands runs both and turns the result into text that a table
 * can hold. PacketWriter is tested last, through that same reader, so its tests depend on the
 * reading side being right.
 */
#include "network/rtp_midi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvel::network {
namespace {

using Bytes = std::vector<std::uint8_t>;

// --- Session commands ---

TEST(SessionCommandTest, AnInvitationHasTheFixedLayoutWithItsNameAndNul) {
  SessionCommand c;
  c.kind = CommandKind::Invitation;
  c.token = 0x01020304;
  c.ssrc = 0xA0B0C0D0;
  c.name = "Loop";
  // Numbers go high byte first: FF FF and the letters IN, protocol version 2, then token and SSRC
  // with four bytes each. The name starts at byte 16 and its closing NUL is part of the packet.
  const Bytes expected = {0xFF, 0xFF, 'I', 'N', 0, 0, 0, 2, 1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0, 'L', 'o', 'o', 'p', 0};
  EXPECT_EQ(writeSessionCommand(c), expected);
}

TEST(SessionCommandTest, SyncAndFeedbackHaveTheirLayouts) {
  SessionCommand sync;
  sync.kind = CommandKind::Sync;
  sync.ssrc = 0x11223344;
  sync.count = 1;
  sync.timestamps[0] = 0x0102030405060708ull;
  sync.timestamps[1] = 9;
  const Bytes bytes = writeSessionCommand(sync);
  // 2 + 2 + 4 bytes of signature, command and SSRC, then the count with 3 bytes of padding, then
  // three timestamps of 8 bytes: 36. All three are there whatever the count says.
  ASSERT_EQ(bytes.size(), 36u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 12),
            (Bytes{0xFF, 0xFF, 'C', 'K', 0x11, 0x22, 0x33, 0x44, 1, 0, 0, 0}));
  EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.begin() + 20), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  // The second timestamp fills bytes 20 to 27, so its lowest byte is the last of them.
  EXPECT_EQ(bytes[27], 9);

  SessionCommand feedback;
  feedback.kind = CommandKind::Feedback;
  feedback.ssrc = 1;
  feedback.sequence = 0xBEEF;
  // The sequence number goes into the upper half of the last four bytes; the lower half stays 0.
  EXPECT_EQ(writeSessionCommand(feedback), (Bytes{0xFF, 0xFF, 'R', 'S', 0, 0, 0, 1, 0xBE, 0xEF, 0, 0}));
}

TEST(SessionCommandTest, EveryKindReadsBackAsWritten) {
  // All fields are filled for each kind, but a kind carries just some of them on the wire, so the
  // checks below follow the kind. The SSRC is common to all six.
  for (CommandKind kind : {CommandKind::Invitation, CommandKind::Accept, CommandKind::Refuse, CommandKind::Bye,
                           CommandKind::Sync, CommandKind::Feedback}) {
    SessionCommand c;
    c.kind = kind;
    c.token = 77;
    c.ssrc = 0xCAFE;
    // The curly quotes take several bytes each in UTF-8, so the name also shows that bytes above
    // 0x7F survive. Refuse and Bye are tried with an empty name and must read back one.
    c.name = kind == CommandKind::Invitation || kind == CommandKind::Accept ? "Studio “A”" : "";
    c.count = 2;
    c.timestamps[0] = 1;
    c.timestamps[1] = 2;
    c.timestamps[2] = 3;
    c.sequence = 513;
    const Bytes bytes = writeSessionCommand(c);
    const auto read = readSessionCommand(bytes.data(), bytes.size());
    ASSERT_TRUE(read.has_value()) << static_cast<int>(kind);
    EXPECT_EQ(read->kind, kind);
    EXPECT_EQ(read->ssrc, 0xCAFEu);
    if (kind == CommandKind::Sync) {
      EXPECT_EQ(read->count, 2);
      EXPECT_EQ(read->timestamps[2], 3u);
    } else if (kind == CommandKind::Feedback) {
      EXPECT_EQ(read->sequence, 513);
    } else {
      EXPECT_EQ(read->token, 77u);
      EXPECT_EQ(read->name, c.name);
    }
  }
}

TEST(SessionCommandTest, FeedbackWithTheNumberInTheLowerHalfReadsTheSame) {
  const Bytes low = {0xFF, 0xFF, 'R', 'S', 0, 0, 0, 1, 0, 0, 0x12, 0x34};
  const auto read = readSessionCommand(low.data(), low.size());
  ASSERT_TRUE(read);
  // The upper half is 0 here and the number stands in the last two bytes. The reader has to accept
  // both placements, though writeSessionCommand uses the upper one.
  EXPECT_EQ(read->sequence, 0x1234);
}

TEST(SessionCommandTest, ANameWithoutNulEndsWithThePacketAndALongOneIsCut) {
  Bytes bytes = {0xFF, 0xFF, 'O', 'K', 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 'a', 'b'};
  auto read = readSessionCommand(bytes.data(), bytes.size());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->name, "ab");
  // Cuts the packet back to its 16 fixed bytes, so that the name is now 500 letters without a NUL.
  bytes.resize(16);
  bytes.insert(bytes.end(), 500, 'x');
  read = readSessionCommand(bytes.data(), bytes.size());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->name.size(), kMaxNameBytes);
}

// A sync of full length with all else 0, so that the count is what decides whether it can be read.
Bytes syncWithCount(std::uint8_t count) {
  Bytes b(36, 0);
  b[0] = b[1] = 0xFF;
  b[2] = 'C';
  b[3] = 'K';
  b[8] = count;
  return b;
}

TEST(SessionCommandTest, MalformedCommandsAreNotRead) {
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"too short for a signature", {0xFF, 0xFF, 'I'}},
      {"unknown command", {0xFF, 0xFF, 'Z', 'Z', 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2}},
      {"invitation without its SSRC", {0xFF, 0xFF, 'I', 'N', 0, 0, 0, 2, 0, 0, 0, 1, 0, 0}},
      {"sync cut short", {0xFF, 0xFF, 'C', 'K', 0, 0, 0, 1, 0, 0, 0, 0, 1, 2, 3}},
      {"sync step 3", syncWithCount(3)},
      {"feedback cut short", {0xFF, 0xFF, 'R', 'S', 0, 0, 0, 1, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_FALSE(readSessionCommand(c.bytes.data(), c.bytes.size())) << c.what;
  // The counterpart to the row with step 3: the same packet with count 2 is read, so the refusal
  // above comes from the count and not from the helper's zeros.
  const Bytes step2 = syncWithCount(2);
  EXPECT_TRUE(readSessionCommand(step2.data(), step2.size()));
}

// --- RTP packets ---

Bytes rtp(Bytes payload, std::uint8_t first = 0x80, std::uint8_t type = 0x61) {
  Bytes b = {first, type, 0x12, 0x34, 0, 0, 0, 100, 0xAA, 0xBB, 0xCC, 0xDD};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// Turns a datagram into text: "@5:90.3E.64" is a command at time 5 with status 90 and data 3E 64,
// and "/n" follows for a system exclusive part. An error replaces the whole text, so commands
// listed before the faulty one do not show in the result.
std::string commands(const Bytes& datagram) {
  DataPacket packet;
  const PacketError split = readDataPacket(datagram.data(), datagram.size(), packet);
  if (split != PacketError::None) return "error " + std::to_string(static_cast<int>(split));
  std::string out;
  const PacketError listed = forEachListCommand(
      packet,
      [](void* context, const ListCommand& c) {
        auto& text = *static_cast<std::string*>(context);
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%s@%u:%02X", text.empty() ? "" : " ", c.time, c.status);
        text += buffer;
        for (std::size_t i = 0; i < c.length; ++i) {
          std::snprintf(buffer, sizeof buffer, ".%02X", c.data[i]);
          text += buffer;
        }
        if (c.part != SysexPart::None) text += "/" + std::to_string(static_cast<int>(c.part));
      },
      &out);
  if (listed != PacketError::None) return "error " + std::to_string(static_cast<int>(listed));
  return out;
}

TEST(DataPacketTest, HeaderFieldsAndSectionsAreFound) {
  // In 0x43, the bit 0x40 announces a journal and the low four bits give a list of 3 bytes. The 4
  // bytes after the list are then the journal.
  const Bytes d = rtp({0x43, 0x90, 0x3C, 0x64, 0x20, 1, 2, 3});
  DataPacket packet;
  ASSERT_EQ(readDataPacket(d.data(), d.size(), packet), PacketError::None);
  EXPECT_EQ(packet.sequence, 0x1234);
  EXPECT_EQ(packet.timestamp, 100u);
  EXPECT_EQ(packet.ssrc, 0xAABBCCDDu);
  EXPECT_EQ(packet.listLength, 3u);
  ASSERT_NE(packet.journal, nullptr);
  EXPECT_EQ(packet.journalLength, 4u);
}

TEST(DataPacketTest, TheMidiListReadsAsCommands) {
  // Times add up, 7 bits to a delta byte: 81 00 is 1 * 128 + 0 = 128. The bit 0x20 in the header
  // says the first command has a delta time too, so 23 0A C0 05 gives time 10. A real-time byte
  // inside a system exclusive is reported first and also stays in the data of the message around
  // it. The part numbers follow the first and last byte: F0..F7 is 1 (whole), F0..F0 2, F7..F0 3,
  // F7..F7 4, and an end of F4 gives 5.
  const struct {
    const char* what;
    Bytes datagram;
    std::string expected;
  } cases[] = {
      {"one note", rtp({0x03, 0x90, 0x3C, 0x64}), "@0:90.3C.64"},
      {"long header", rtp({0x80, 0x03, 0x90, 0x3C, 0x64}), "@0:90.3C.64"},
      {"running status and a delta time", rtp({0x06, 0x90, 0x3C, 0x64, 0x05, 0x3E, 0x64}), "@0:90.3C.64 @5:90.3E.64"},
      {"a two-byte delta time", rtp({0x07, 0x90, 0x3C, 0x64, 0x81, 0x00, 0x3E, 0x64}), "@0:90.3C.64 @128:90.3E.64"},
      {"delta time of the first command", rtp({0x23, 0x0A, 0xC0, 0x05}), "@10:C0.05"},
      {"real-time keeps running status", rtp({0x08, 0x90, 0x3C, 0x64, 0x00, 0xF8, 0x00, 0x3E, 0x00}),
       "@0:90.3C.64 @0:F8 @0:90.3E.00"},
      {"system common ends running status", rtp({0x06, 0xF1, 0x10, 0x00, 0xF6, 0x00, 0x3C}), "error 3"},
      {"whole system exclusive with real-time inside", rtp({0x05, 0xF0, 0x01, 0xF8, 0x02, 0xF7}),
       "@0:F8 @0:F0.F0.01.F8.02.F7/1"},
      {"first, middle, last and cancelled segments",
       rtp({0x0D, 0xF0, 0x01, 0xF0, 0x00, 0xF7, 0x02, 0xF0, 0x00, 0xF7, 0xF7, 0x00, 0xF7, 0xF4}),
       "@0:F0.F0.01.F0/2 @0:F7.F7.02.F0/3 @0:F7.F7.F7/4 @0:F7.F7.F4/5"},
      {"a cancel", rtp({0x03, 0xF7, 0x05, 0xF4}), "@0:F7.F7.05.F4/5"},
      {"empty list", rtp({0x00}), ""},
      {"a closing delta time alone", rtp({0x04, 0x90, 0x3C, 0x64, 0x07}), "@0:90.3C.64"},
      {"data byte with no running status", rtp({0x02, 0x3C, 0x64}), "error 3"},
      {"note cut short", rtp({0x02, 0x90, 0x3C}), "error 3"},
      {"a status byte where data should be", rtp({0x03, 0x90, 0x3C, 0x90}), "error 3"},
      {"a five-byte delta time", rtp({0x09, 0x90, 0x3C, 0x64, 0x81, 0x81, 0x81, 0x81, 0x01, 0xF8}), "error 3"},
      {"system exclusive without its end", rtp({0x03, 0xF0, 0x01, 0x02}), "error 3"},
      {"a channel status inside system exclusive", rtp({0x04, 0xF0, 0x01, 0x90, 0xF7}), "error 3"},
      {"delta time at the start with nothing after it", rtp({0x21, 0x05}), "error 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands(c.datagram), c.expected) << c.what;
}

TEST(DataPacketTest, HeadersThatDoNotAddUpAreRefused) {
  // The first header byte drives several rows. 0x83 promises three contributors, 12 bytes, where
  // one byte follows. 0x90 announces an extension whose length field asks for 5 words, and none
  // are there. With 0xA0 the last byte counts the padding: 0x40 is 64, more than the 14 bytes of
  // the whole packet.
  const struct {
    const char* what;
    Bytes datagram;
    PacketError expected;
  } cases[] = {
      {"shorter than the RTP header", {0x80, 0x61, 0, 1}, PacketError::Truncated},
      {"version 1", rtp({0x00}, 0x40), PacketError::NotRtpMidi},
      {"a static payload type", rtp({0x00}, 0x80, 0x0A), PacketError::NotRtpMidi},
      {"no MIDI section", rtp({}), PacketError::Truncated},
      {"list longer than the packet", rtp({0x05, 0x90, 0x3C}), PacketError::Truncated},
      {"long header cut", rtp({0x80}), PacketError::Truncated},
      {"contributors beyond the end", rtp({0x00}, 0x83), PacketError::Truncated},
      {"extension beyond the end", rtp({0x00, 0x00, 0x00, 0x05}, 0x90), PacketError::Truncated},
      {"padding longer than the packet", rtp({0x00, 0x40}, 0xA0), PacketError::Truncated},
      {"journal flag with no journal", rtp({0x40}), PacketError::BadJournal},
  };
  for (const auto& c : cases) {
    DataPacket packet;
    EXPECT_EQ(readDataPacket(c.datagram.data(), c.datagram.size(), packet), c.expected) << c.what;
  }
}

TEST(DataPacketTest, ContributorsExtensionAndPaddingAreSkipped) {
  // One contributor, a one-word extension, two bytes of padding.
  Bytes d = {0xB1, 0x61, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 9, 9, 9, 9, 0xBE, 0xDE, 0, 1, 7, 7, 7, 7, 0x01, 0xF8, 0, 2};
  // 0xB1 is version 2 with padding, extension and one contributor. After the 12 fixed bytes, 4 of
  // contributor and 4 + 4 of extension are skipped, and the last byte takes 2 off the end. That
  // leaves 01 F8: a list of one byte.
  EXPECT_EQ(commands(d), "@0:F8");
}

// --- Writing ---

TEST(PacketWriterTest, WrittenPacketsReadBackWithTheirDeltaTimesAndJournal) {
  PacketWriter w;
  w.begin(7, 1000, 42);
  const Bytes note = {0x90, 0x3C, 0x64}, clock = {0xF8}, bend = {0xE0, 0x00, 0x40};
  ASSERT_TRUE(w.add(0, note.data(), note.size()));
  ASSERT_TRUE(w.add(200, clock.data(), clock.size()));
  // Each time given to add counts from the command before it, so this one must read back at 200 +
  // 20000 = 20200. A delta of 20000 needs three bytes, as two reach 16383.
  ASSERT_TRUE(w.add(20000, bend.data(), bend.size()));
  const Bytes journal = {0x00, 0x00, 0x06};
  std::size_t length = 0;
  const std::uint8_t* p = w.finish(journal.data(), journal.size(), length);
  const Bytes d(p, p + length);
  EXPECT_EQ(d[1], 0x61 | 0x80) << "the marker says the list holds commands";
  EXPECT_EQ(commands(d), "@0:90.3C.64 @200:F8 @20200:E0.00.40");
  DataPacket packet;
  ASSERT_EQ(readDataPacket(d.data(), d.size(), packet), PacketError::None);
  EXPECT_EQ(packet.sequence, 7);
  EXPECT_EQ(packet.timestamp, 1000u);
  EXPECT_EQ(packet.ssrc, 42u);
  EXPECT_EQ(Bytes(packet.journal, packet.journal + packet.journalLength), journal);
}

TEST(PacketWriterTest, ShortListsUseTheOneByteHeaderAndLongOnesTheTwoByte) {
  PacketWriter w;
  const Bytes note = {0x90, 0x3C, 0x64};
  // The counts stand on both sides of the limit: 4 notes make 3 + 4 * 3 = 15 bytes, the longest
  // list for the one-byte header, and 5 notes make 19.
  for (int count : {1, 4, 5, 200}) {
    w.begin(1, 0, 1);
    for (int i = 0; i < count; ++i) ASSERT_TRUE(w.add(i == 0 ? 0 : 1, note.data(), note.size()));
    std::size_t length = 0;
    const std::uint8_t* p = w.finish(nullptr, 0, length);
    // The first note has no delta byte and takes 3 bytes. Each later one takes 4, a delta byte and
    // its full three bytes, as the writer repeats the status.
    const std::size_t list = 3 + 4 * static_cast<std::size_t>(count - 1);
    EXPECT_EQ((p[12] & 0x80) != 0, list > 15) << count;
    EXPECT_EQ(length, 12 + (list > 15 ? 2 : 1) + list) << count;
    const std::string read = commands(Bytes(p, p + length));
    std::size_t notes = 0;
    for (std::size_t at = read.find("90.3C.64"); at != std::string::npos; at = read.find("90.3C.64", at + 1)) ++notes;
    EXPECT_EQ(notes, static_cast<std::size_t>(count)) << read;
  }
}

TEST(PacketWriterTest, ACommandThatDoesNotFitIsRefusedWhole) {
  PacketWriter w;
  w.begin(1, 0, 1);
  Bytes sysex(PacketWriter::kListBudget - 10, 0x01);
  sysex.front() = 0xF0;
  sysex.back() = 0xF7;
  // Leaves at most ten bytes of the budget, so the 20 bytes tried next cannot fit.
  ASSERT_TRUE(w.add(0, sysex.data(), sysex.size()));
  const Bytes big(20, 0x01);
  EXPECT_FALSE(w.add(0, big.data(), big.size()));
  EXPECT_LT(w.room(), big.size());

  // Alone, a command may take the whole list, and no more.
  const Bytes longest(kMaxListBytes, 0x01), tooLong(kMaxListBytes + 1, 0x01);
  w.begin(2, 0, 1);
  // The refusal must leave the list as it was: the next add still finds room for the longest
  // command. At time 0 the first command has no delta byte, so kMaxListBytes of data fill the list
  // exactly.
  EXPECT_FALSE(w.add(0, tooLong.data(), tooLong.size()));
  ASSERT_TRUE(w.add(0, longest.data(), longest.size()));
  std::size_t length = 0;
  const std::uint8_t* p = w.finish(nullptr, 0, length);
  EXPECT_EQ(length, 12u + 2 + kMaxListBytes);
  // The flag for the two-byte header, then the length in 12 bits: 8F FF stands for 0xFFF = 4095.
  EXPECT_EQ(p[12], 0x8F);
  EXPECT_EQ(p[13], 0xFF);
}

}  // namespace
}  // namespace korvel::network
