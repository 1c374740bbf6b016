/*
 * Feeds byte streams to the parser and compares the messages that come out with expected lists.
 * The tests all go through parse, which sets up a DriverPort with a collecting callback and hands
 * the stream over in pieces. Unfinished messages live in the port's parser between pieces, so the
 * same stream is run whole and cut in different places and must give the same result. The streams
 * come from a recorded table, from a table of single rules and from a check of the size limit.
 */
#include "portengines/driver/stream_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "portengines/driver/driver_port.h"
#include "portengines/driver/stream_parser_streams.h"

namespace korvel::driver {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Messages = std::vector<Bytes>;

// Copies the bytes into the list that parse passes as context, so the list holds the messages in
// the order of delivery.
void KORVEL_WINAPI record(PortHandle, const std::uint8_t* data, std::uint32_t length, void* context) {
  static_cast<Messages*>(context)->emplace_back(data, data + length);
}

// Feeds `stream` to a fresh parser in the given pieces and returns what came out.
Messages parse(const Bytes& stream, std::uint64_t maxSysex, const std::vector<std::size_t>& cuts = {}) {
  Messages out;
  DriverPort port(maxSysex);
  port.callback = record;
  port.context = &out;
  std::size_t from = 0;
  // Cuts are offsets from the start of the stream. They must ascend and stay within it, because
  // cut - from is unsigned and would wrap. Five bytes with a cut at 2 are fed as bytes 0 to 1 and
  // then, after the loop, 2 to 4.
  for (std::size_t cut : cuts) {
    feed(port.parser, stream.data() + from, cut - from, port);
    from = cut;
  }
  feed(port.parser, stream.data() + from, stream.size() - from, port);
  return out;
}

Bytes fromHex(std::string_view hex) {
  Bytes out;
  // Takes two digits at a time, so "903C64" gives 90 3C 64; a single digit left at the end is
  // ignored.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

Messages messagesFromHex(std::string_view hex) {
  Messages out;
  while (!hex.empty()) {
    // Without another space find returns npos, which min turns into the length of the text; the
    // same cap below keeps remove_prefix within it. "F8 903C64" is cut at 2, three characters go,
    // and the remaining six form the last message.
    const std::size_t end = std::min(hex.find(' '), hex.size());
    out.push_back(fromHex(hex.substr(0, end)));
    hex.remove_prefix(std::min(end + 1, hex.size()));
  }
  return out;
}

TEST(StreamParser, GivesTheRecordedMessagesForRandomStreams) {
  std::size_t row = 0;
  for (const RecordedStream& recorded : kRecordedStreams) {
    ++row;
    const Bytes stream = fromHex(recorded.stream);
    const Messages expected = messagesFromHex(recorded.messages);
    std::vector<std::size_t> pieces;
    // The cuts depend on the row number alone, so a failure repeats exactly. Row 1 is cut at 2, 5,
    // 11 and so on; each step is 1 to 7 bytes, which keeps the cuts ascending.
    for (std::size_t at = 1 + row % 5; at < stream.size(); at += 1 + (at * row) % 7) pieces.push_back(at);
    std::vector<std::size_t> everyByte;
    for (std::size_t at = 1; at < stream.size(); ++at) everyByte.push_back(at);
    EXPECT_EQ(parse(stream, recorded.maxSysex), expected) << "stream " << row << ", whole";
    EXPECT_EQ(parse(stream, recorded.maxSysex, pieces), expected) << "stream " << row << ", in pieces";
    EXPECT_EQ(parse(stream, recorded.maxSysex, everyByte), expected) << "stream " << row << ", one byte per read";
  }
}

// maxSysex comes last with a default, so only the rows about the limit need to give one.
struct Case {
  const char* what;
  Bytes stream;
  Messages expected;
  std::uint64_t maxSysex = 65535;
};

// With a limit of 4, the five bytes F0 01 02 03 F7 still pass and six are dropped: the limit is
// one less than the longest message. In the row with a pending message, 90 3C waits through the
// system exclusive and 64 completes it, but 3E 64 after that yields nothing, as running status is
// gone.
const Case kCases[] = {
    {"running status", {0x90, 0x3C, 0x64, 0x3E, 0x64}, {{0x90, 0x3C, 0x64}, {0x90, 0x3E, 0x64}}},
    {"real-time inside a message", {0x90, 0x3C, 0xF8, 0x64}, {{0xF8}, {0x90, 0x3C, 0x64}}},
    {"real-time between running-status messages",
     {0x90, 0x3C, 0x64, 0xFE, 0x3E, 0x64},
     {{0x90, 0x3C, 0x64}, {0xFE}, {0x90, 0x3E, 0x64}}},
    {"one data byte with running status", {0xC0, 0x05, 0x06}, {{0xC0, 0x05}, {0xC0, 0x06}}},
    {"system common clears running status", {0xF1, 0x10, 0x20}, {{0xF1, 0x10}}},
    {"song position and song select", {0xF2, 0x01, 0x02, 0xF3, 0x05}, {{0xF2, 0x01, 0x02}, {0xF3, 0x05}}},
    {"one-byte system common and a lone F7", {0xF6, 0xF4, 0xF7}, {{0xF6}, {0xF4}, {0xF7}}},
    {"data bytes with no status before them", {0x3C, 0x64, 0x90, 0x3C, 0x64}, {{0x90, 0x3C, 0x64}}},
    {"a new status replaces an unfinished message", {0x90, 0x3C, 0x80, 0x3C, 0x00}, {{0x80, 0x3C, 0x00}}},
    {"system exclusive", {0xF0, 0x01, 0x02, 0xF7}, {{0xF0, 0x01, 0x02, 0xF7}}},
    {"empty system exclusive", {0xF0, 0xF7}, {{0xF0, 0xF7}}},
    {"real-time inside system exclusive", {0xF0, 0x01, 0xF8, 0x02, 0xF7}, {{0xF8}, {0xF0, 0x01, 0x02, 0xF7}}},
    {"a channel status ends system exclusive unsent", {0xF0, 0x01, 0x90, 0x3C, 0x64}, {{0x90, 0x3C, 0x64}}},
    {"a system common status ends system exclusive unsent", {0xF0, 0x01, 0xF1, 0x10}, {{0xF1, 0x10}}},
    {"a second F0 starts over", {0xF0, 0x01, 0xF0, 0x02, 0xF7}, {{0xF0, 0x02, 0xF7}}},
    {"a pending message survives system exclusive, running status does not",
     {0x90, 0x3C, 0xF0, 0x01, 0xF7, 0x64, 0x3E, 0x64},
     {{0xF0, 0x01, 0xF7}, {0x90, 0x3C, 0x64}}},
    {"system exclusive at the limit", {0xF0, 0x01, 0x02, 0x03, 0xF7}, {{0xF0, 0x01, 0x02, 0x03, 0xF7}}, 4},
    {"system exclusive over the limit is dropped whole", {0xF0, 0x01, 0x02, 0x03, 0x04, 0xF7}, {}, 4},
    {"the next system exclusive after a dropped one",
     {0xF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0xF7, 0xF0, 0x06, 0xF7},
     {{0xF0, 0x06, 0xF7}},
     4},
};

class StreamParserCases : public testing::TestWithParam<Case> {};

TEST_P(StreamParserCases, GivesTheseMessages) {
  const Case& c = GetParam();
  EXPECT_EQ(parse(c.stream, c.maxSysex), c.expected);
}

// Reads split messages anywhere; the result must not depend on where.
TEST_P(StreamParserCases, GivesTheSameMessagesWhereverTheStreamIsSplit) {
  const Case& c = GetParam();
  // Starting at 1 and stopping short of the size leaves both pieces with at least one byte.
  for (std::size_t cut = 1; cut < c.stream.size(); ++cut)
    EXPECT_EQ(parse(c.stream, c.maxSysex, {cut}), c.expected) << "split after byte " << cut;
  std::vector<std::size_t> everyByte;
  for (std::size_t cut = 1; cut < c.stream.size(); ++cut) everyByte.push_back(cut);
  EXPECT_EQ(parse(c.stream, c.maxSysex, everyByte), c.expected) << "one byte per read";
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamParserCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and needs them unique, so each description must remain distinct
                           // after the replacement. "real-time inside a message" becomes
                           // real_time_inside_a_message.
                           std::string name;
                           for (const char* p = info.param.what; *p != 0; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// With the core's limit the largest message delivered is 65536 bytes: F0,
// 65534 data bytes and F7.
TEST(StreamParser, CoreLimitKeepsSysexUpTo65536Bytes) {
  // F0 and F7 add two bytes: 65534 data bytes make 65536, which is delivered, and 65535 make
  // 65537, which is dropped whole.
  for (const std::size_t dataBytes : {std::size_t{65534}, std::size_t{65535}}) {
    Bytes stream{0xF0};
    stream.insert(stream.end(), dataBytes, 0x11);
    stream.push_back(0xF7);
    // The two cuts fall among the data bytes, so the message has to be gathered over three feeds.
    const Messages out = parse(stream, 65535, {1000, 40000});
    if (dataBytes == 65534) {
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0], stream);
    } else {
      EXPECT_TRUE(out.empty()) << "a message of " << stream.size() << " bytes was delivered";
    }
  }
}

}  // namespace
}  // namespace korvel::driver
