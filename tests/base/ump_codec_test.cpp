/*
 * Checks the encoding of MIDI byte messages as Universal MIDI Packets against fixed tables. One
 * table pins the length that a first byte implies; the other pairs whole messages with the exact
 * 32-bit words expected. The helper gathers what the encoder hands to its callback, so packet
 * boundaries are compared as well as contents.
 */
#include "base/ump_codec.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvel {
namespace {

using Words = std::vector<std::uint32_t>;
using Packets = std::vector<Words>;

// Copies the words during the callback, so the result does not depend on how long the encoder
// keeps its buffer.
Packets encode(const std::vector<std::uint8_t>& message) {
  Packets out;
  forEachUmpPacket(message.data(), message.size(),
                   [&](const std::uint32_t* words, int count) { out.emplace_back(words, words + count); });
  return out;
}

TEST(MidiMessageLength, FollowsTheStatusByte) {
  const std::pair<std::uint8_t, int> cases[] = {
      {0x00, 3}, {0x7F, 3}, {0x80, 3}, {0xBF, 3}, {0xC0, 2}, {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 1},
      {0xF1, 2}, {0xF2, 3}, {0xF3, 2}, {0xF4, 1}, {0xF6, 1}, {0xF7, 1}, {0xF8, 1}, {0xFF, 1},
  };
  for (const auto& [status, length] : cases) EXPECT_EQ(midiMessageLength(status), length) << int{status};
}

// Short messages fill one word, with zeros for missing bytes: 90 3C gives 0x20903C00. Sysex drops
// F0 and F7 and packs up to six bytes into two words. In 0x30160102 the third digit marks a start
// and the fourth counts six bytes; 0, 2 and 3 mark complete, continuing and ending packets.
TEST(UmpEncoding, EncodesEachKindOfMessage) {
  struct Case {
    const char* label;
    std::vector<std::uint8_t> message;
    Packets packets;
  };
  const Case cases[] = {
      {"note on", {0x90, 0x3C, 0x64}, {{0x20903C64}}},
      {"program change", {0xC0, 0x05}, {{0x20C00500}}},
      {"clock", {0xF8}, {{0x10F80000}}},
      {"song position", {0xF2, 0x10, 0x20}, {{0x10F21020}}},
      {"short note on", {0x90, 0x3C}, {{0x20903C00}}},
      {"extra bytes ignored", {0xC0, 0x05, 0x06}, {{0x20C00500}}},
      {"data bytes cut to 7 bits", {0x90, 0xBC, 0xE4}, {{0x20903C64}}},
      {"one-packet sysex", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, {{0x30047E7F, 0x06010000}}},
      {"empty sysex", {0xF0, 0xF7}, {{0x30000000, 0}}},
      {"unterminated sysex", {0xF0, 0x01}, {{0x30010100, 0}}},
      {"six bytes fit one packet", {0xF0, 1, 2, 3, 4, 5, 6, 0xF7}, {{0x30060102, 0x03040506}}},
      {"thirteen bytes",
       {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0xF7},
       {{0x30160102, 0x03040506}, {0x30260708, 0x090A0B0C}, {0x30310D00, 0}}},
      {"twelve bytes",
       {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xF7},
       {{0x30160102, 0x03040506}, {0x30360708, 0x090A0B0C}}},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.message), c.packets) << c.label;
}

}  // namespace
}  // namespace korvel
