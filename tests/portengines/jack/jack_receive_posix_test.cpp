/*
 * Feeds single JACK events through forEachMessage and compares the complete messages it hands out,
 * and the number it reports as dropped, with a table of cases. Each case starts with a fresh
 * assembly buffer and fresh counters, so no running status or half-built message is expected to
 * carry over from one event to the next. The table covers running status, real-time bytes amid
 * other messages, messages cut short and the length limit for system exclusive.
 */
#include "portengines/jack/jack_receive.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace korvel::jack {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct EventCase {
  const char* what;
  Bytes event;
  std::vector<Bytes> messages;
  // Counts lost messages or runs of stray bytes, not bytes: the two data bytes in {0x3C, 0x64}
  // make one drop. Cases that lose nothing leave it out.
  std::uint32_t dropped = 0;
};

class EventSplitting : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventSplitting, GivesCompleteMessagesAndCountsWhatItDrops) {
  const auto& c = GetParam();
  // The assembly buffer is exactly as long as the limit, which counts the 0xF0 and 0xF7 too.
  constexpr std::uint32_t kMaxSysex = 16;
  const auto assembly = std::make_unique<std::uint8_t[]>(kMaxSysex);
  std::vector<Bytes> got;
  std::uint32_t dropped = 0;
  int dropCalls = 0;
  forEachMessage(
      c.event.data(), c.event.size(), kMaxSysex, assembly.get(),
      [&](const std::uint8_t* d, std::uint32_t n) { got.emplace_back(d, d + n); },
      [&](std::uint32_t n) {
        dropped += n;
        ++dropCalls;
      });
  EXPECT_EQ(got, c.messages) << c.what;
  EXPECT_EQ(dropped, c.dropped) << c.what;
  // Drops are summed over the event and told in one call at most, so a callback may treat a call
  // as the event's total.
  EXPECT_LE(dropCalls, 1) << c.what << ": one report per event";
}

// Needs a length of at least 2, since the first and last bytes are overwritten with the start and
// end of the message.
Bytes sysexOf(std::size_t length) {
  Bytes m(length, 0x11);
  m.front() = 0xF0;
  m.back() = 0xF7;
  return m;
}

// A real-time byte comes out at once and leaves the message around it intact: {0x90, 0xF8, 0x3C,
// 0x64} gives the clock first, then the whole note. Any other status ends what was unfinished: in
// {0x90, 0x3C, 0x80, 0x3C, 0x00} the first note is one drop and the second passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventSplitting,
    ::testing::Values(
        EventCase{"empty", {}, {}},
        EventCase{"note", {0x90, 0x3C, 0x64}, {{0x90, 0x3C, 0x64}}},
        EventCase{"program change", {0xC1, 0x05}, {{0xC1, 0x05}}},
        EventCase{"clock", {0xF8}, {{0xF8}}},
        EventCase{"tune request", {0xF6}, {{0xF6}}},
        EventCase{"song position", {0xF2, 0x01, 0x02}, {{0xF2, 0x01, 0x02}}},
        EventCase{"two in one event", {0x90, 0x3C, 0x64, 0xF8}, {{0x90, 0x3C, 0x64}, {0xF8}}},
        EventCase{"running status", {0x90, 0x3C, 0x64, 0x3E, 0x64}, {{0x90, 0x3C, 0x64}, {0x90, 0x3E, 0x64}}},
        EventCase{"three controllers under one status",
                  {0xB0, 0x07, 0x64, 0x0A, 0x40, 0x0B, 0x7F},
                  {{0xB0, 0x07, 0x64}, {0xB0, 0x0A, 0x40}, {0xB0, 0x0B, 0x7F}}},
        EventCase{"running program changes", {0xC0, 0x01, 0x02}, {{0xC0, 0x01}, {0xC0, 0x02}}},
        EventCase{"clock amid a note", {0x90, 0xF8, 0x3C, 0x64}, {{0xF8}, {0x90, 0x3C, 0x64}}},
        EventCase{"clock between the data bytes", {0x90, 0x3C, 0xF8, 0x64}, {{0xF8}, {0x90, 0x3C, 0x64}}},
        EventCase{"system common ends running status", {0x90, 0x3C, 0x64, 0xF6, 0x3E, 0x64}, {{0x90, 0x3C, 0x64}, {0xF6}}, 1},
        EventCase{"data bytes first", {0x3C, 0x64}, {}, 1},
        EventCase{"data bytes first, then a note", {0x3C, 0x64, 0x90, 0x3C, 0x64}, {{0x90, 0x3C, 0x64}}, 1},
        EventCase{"cut short", {0x90, 0x3C}, {}, 1},
        EventCase{"running status cut short", {0x90, 0x3C, 0x64, 0x3E}, {{0x90, 0x3C, 0x64}}, 1},
        EventCase{"a status inside a message", {0x90, 0x3C, 0x80, 0x3C, 0x00}, {{0x80, 0x3C, 0x00}}, 1},
        EventCase{"an end of exclusive alone", {0xF7}, {}, 1},
        EventCase{"system exclusive", {0xF0, 0x01, 0x02, 0xF7}, {{0xF0, 0x01, 0x02, 0xF7}}},
        EventCase{"system exclusive with clock inside",
                  {0xF0, 0x01, 0xF8, 0x02, 0xF7},
                  {{0xF8}, {0xF0, 0x01, 0x02, 0xF7}}},
        EventCase{"system exclusive without its end", {0xF0, 0x01, 0x02}, {}, 1},
        EventCase{"system exclusive cut by a note", {0xF0, 0x01, 0x90, 0x3C, 0x64}, {{0x90, 0x3C, 0x64}}, 1},
        EventCase{"system exclusive after a note", {0x90, 0x3C, 0x64, 0xF0, 0x01, 0xF7},
                  {{0x90, 0x3C, 0x64}, {0xF0, 0x01, 0xF7}}},
        EventCase{"system exclusive at the limit", sysexOf(16), {sysexOf(16)}},
        EventCase{"system exclusive over the limit", sysexOf(17), {}, 1},
        EventCase{"system exclusive with clock inside, over the limit",
                  [] {
                    Bytes m = sysexOf(17);
                    // The event is now 18 bytes, but the exclusive itself is 17, one over the
                    // limit. It is dropped while the clock inside it still passes.
                    m.insert(m.begin() + 3, 0xF8);
                    return m;
                  }(),
                  {{0xF8}}, 1}),
    [](const ::testing::TestParamInfo<EventCase>& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace korvel::jack
