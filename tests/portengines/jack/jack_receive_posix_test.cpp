#include "portengines/jack/jack_receive.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace korvel::jack {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct EventCase {
  const char* what;
  Bytes event;
  std::vector<Bytes> messages;
};

class EventSplitting : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventSplitting, GivesCompleteMessagesOnly) {
  const auto& c = GetParam();
  std::vector<Bytes> got;
  forEachMessage(c.event.data(), c.event.size(), 16,
                 [&](const std::uint8_t* d, std::uint32_t n) { got.emplace_back(d, d + n); });
  EXPECT_EQ(got, c.messages) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventSplitting,
    ::testing::Values(EventCase{"empty", {}, {}},
                      EventCase{"note", {0x90, 0x3C, 0x64}, {{0x90, 0x3C, 0x64}}},
                      EventCase{"program change", {0xC1, 0x05}, {{0xC1, 0x05}}},
                      EventCase{"clock", {0xF8}, {{0xF8}}},
                      EventCase{"song position", {0xF2, 0x01, 0x02}, {{0xF2, 0x01, 0x02}}},
                      EventCase{"two in one event", {0x90, 0x3C, 0x64, 0xF8}, {{0x90, 0x3C, 0x64}, {0xF8}}},
                      EventCase{"data byte first", {0x3C, 0x64}, {}},
                      EventCase{"running status", {0x90, 0x3C, 0x64, 0x3D, 0x64}, {{0x90, 0x3C, 0x64}}},
                      EventCase{"cut short", {0x90, 0x3C}, {}},
                      EventCase{"status inside a message", {0x90, 0xF8, 0x64}, {}},
                      EventCase{"system exclusive", {0xF0, 0x01, 0x02, 0xF7}, {{0xF0, 0x01, 0x02, 0xF7}}},
                      EventCase{"system exclusive without its end", {0xF0, 0x01, 0x02}, {}},
                      EventCase{"system exclusive after a note", {0x90, 0x3C, 0x64, 0xF0, 0x01, 0xF7},
                                {{0x90, 0x3C, 0x64}}},
                      EventCase{"system exclusive at the limit", Bytes{0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xF7},
                                {Bytes{0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xF7}}},
                      EventCase{"system exclusive over the limit",
                                Bytes{0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0xF7}, {}}));

}  // namespace
}  // namespace korvel::jack
