#include "portengines/driver/stream_parser.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "portengines/driver/driver_port.h"

namespace korvel::driver {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Messages = std::vector<Bytes>;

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
  for (std::size_t cut : cuts) {
    feed(port.parser, stream.data() + from, cut - from, port);
    from = cut;
  }
  feed(port.parser, stream.data() + from, stream.size() - from, port);
  return out;
}

struct Case {
  const char* what;
  Bytes stream;
  Messages expected;
  std::uint64_t maxSysex = 65535;
};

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
  for (std::size_t cut = 1; cut < c.stream.size(); ++cut)
    EXPECT_EQ(parse(c.stream, c.maxSysex, {cut}), c.expected) << "split after byte " << cut;
  std::vector<std::size_t> everyByte;
  for (std::size_t cut = 1; cut < c.stream.size(); ++cut) everyByte.push_back(cut);
  EXPECT_EQ(parse(c.stream, c.maxSysex, everyByte), c.expected) << "one byte per read";
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamParserCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p != 0; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// With the core's limit the largest message delivered is 65536 bytes: F0,
// 65534 data bytes and F7.
TEST(StreamParser, CoreLimitKeepsSysexUpTo65536Bytes) {
  for (const std::size_t dataBytes : {std::size_t{65534}, std::size_t{65535}}) {
    Bytes stream{0xF0};
    stream.insert(stream.end(), dataBytes, 0x11);
    stream.push_back(0xF7);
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
