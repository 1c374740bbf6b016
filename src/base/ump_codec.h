// Universal MIDI Packets and MIDI 1.0, both ways. Encoding (group 0): type
// 2 for channel messages, type 1 for other system messages, type 3 for
// system exclusive in packets of up to six bytes; used by the monitor log
// and by the Windows MIDI Services send path, both once per message.
// Decoding: one packet at a time, for the Windows MIDI Services receive
// path and the "send" command.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvel {

// The length of a MIDI 1.0 message by its first byte.
constexpr int midiMessageLength(std::uint8_t status) {
  if (status < 0xC0) return 3;
  if (status < 0xE0) return 2;
  if (status < 0xF0) return 3;
  if (status == 0xF1 || status == 0xF3) return 2;
  if (status == 0xF2) return 3;
  return 1;
}

// Calls sink(words, count) once per packet, in order; count is 1 or 2.
template <class Sink>
inline void forEachUmpPacket(const std::uint8_t* data, std::size_t length, Sink&& sink) {
  if (length == 0) return;
  const std::uint8_t first = data[0];
  if (first != 0xF0) {
    const int n = midiMessageLength(first);
    const std::uint32_t d1 = (n > 1 && length > 1) ? (data[1] & 0x7Fu) : 0u;
    const std::uint32_t d2 = (n > 2 && length > 2) ? (data[2] & 0x7Fu) : 0u;
    const std::uint32_t word =
        (first < 0xF0 ? 0x20000000u : 0x10000000u) | (std::uint32_t{first} << 16) | (d1 << 8) | d2;
    sink(&word, 1);
    return;
  }
  const std::uint8_t* payload = data + 1;
  std::size_t size = length - 1;
  if (size > 0 && payload[size - 1] == 0xF7) --size;
  std::size_t offset = 0;
  do {
    const std::size_t k = size - offset < 6 ? size - offset : 6;
    const bool firstPacket = offset == 0;
    const bool lastPacket = offset + k >= size;
    const std::uint32_t s = firstPacket && lastPacket ? 0u : firstPacket ? 1u : lastPacket ? 3u : 2u;
    std::uint8_t b[6] = {0, 0, 0, 0, 0, 0};
    for (std::size_t i = 0; i < k; ++i) b[i] = payload[offset + i] & 0x7F;
    const std::uint32_t words[2] = {
        0x30000000u | (s << 20) | (static_cast<std::uint32_t>(k) << 16) | (std::uint32_t{b[0]} << 8) | b[1],
        (std::uint32_t{b[2]} << 24) | (std::uint32_t{b[3]} << 16) | (std::uint32_t{b[4]} << 8) | b[5]};
    sink(words, 2);
    offset += k;
  } while (offset < size);
}

// UMP packet sizes in words, by message type.
inline constexpr std::uint8_t kUmpPacketWords[16] = {1, 1, 1, 2, 2, 4, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4};

constexpr std::uint32_t umpMessageType(std::uint32_t word0) { return word0 >> 28; }

// A packet of type 1 or 2 as a MIDI 1.0 message in out[0..2]: its length, or
// 0 when the status is a data byte or a lone F0, which no listener could
// take as a whole message (a lone F0 would open a system exclusive message
// that nothing ever closes).
inline std::uint32_t decodeUmpMidi1(std::uint32_t word0, std::uint8_t out[3]) {
  const auto status = static_cast<std::uint8_t>(word0 >> 16);
  if (status < 0x80 || status == 0xF0) return 0;
  out[0] = status;
  out[1] = static_cast<std::uint8_t>((word0 >> 8) & 0x7F);
  out[2] = static_cast<std::uint8_t>(word0 & 0x7F);
  return static_cast<std::uint32_t>(midiMessageLength(status));
}

// A packet of type 4 (a MIDI 2.0 channel voice message) as the MIDI 1.0
// message that says the same in out[0..2]: its length, or 0 for opcodes
// MIDI 1.0 has no message for. Values keep their top 7 bits; a note-on
// whose velocity rounds to 0 gets 1, as 0 would make it a note-off.
inline std::uint32_t decodeUmpMidi2(std::uint32_t word0, std::uint32_t word1, std::uint8_t out[3]) {
  const std::uint32_t opcode = (word0 >> 20) & 0xF;
  const std::uint8_t top7 = static_cast<std::uint8_t>(word1 >> 25);
  out[0] = static_cast<std::uint8_t>((opcode << 4) | ((word0 >> 16) & 0xF));
  out[1] = static_cast<std::uint8_t>((word0 >> 8) & 0x7F);
  out[2] = top7;
  switch (opcode) {
    case 9:
      if (top7 == 0 && (word1 >> 16) != 0) out[2] = 1;
      return 3;
    case 8:
    case 10:
    case 11: return 3;
    case 12:
      out[1] = static_cast<std::uint8_t>((word1 >> 24) & 0x7F);
      return 2;
    case 13:
      out[1] = top7;
      return 2;
    case 14:
      out[1] = static_cast<std::uint8_t>((word1 >> 18) & 0x7F);
      return 3;
    default: return 0;
  }
}

// One packet of type 3: a piece of a system exclusive message.
struct UmpSysex7 {
  // 0: the whole message, 1: its start, 2: a middle piece, 3: its end.
  std::uint32_t form;
  // How many of `data` count, at most 6.
  std::uint32_t count;
  // The payload bytes, each cut to 7 bits.
  std::uint8_t data[6];
};

constexpr UmpSysex7 decodeUmpSysex7(std::uint32_t word0, std::uint32_t word1) {
  const std::uint32_t count = (word0 >> 16) & 0xF;
  return UmpSysex7{(word0 >> 20) & 0xF,
                   count < 6 ? count : 6,
                   {static_cast<std::uint8_t>((word0 >> 8) & 0x7F), static_cast<std::uint8_t>(word0 & 0x7F),
                    static_cast<std::uint8_t>((word1 >> 24) & 0x7F), static_cast<std::uint8_t>((word1 >> 16) & 0x7F),
                    static_cast<std::uint8_t>((word1 >> 8) & 0x7F), static_cast<std::uint8_t>(word1 & 0x7F)}};
}

}  // namespace korvel
