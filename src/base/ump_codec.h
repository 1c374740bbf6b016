// Universal MIDI Packets and MIDI 1.0, both ways. Encoding (group 0): type
// 2 for channel messages, type 1 for other system messages, type 3 for
// system exclusive in packets of up to six bytes; used by the monitor log
// and by the Windows MIDI Services send path, both once per message.
// Decoding: one packet at a time, for the Windows MIDI Services receive
// path and the "send" command.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The data bytes that follow a status byte: midiMessageLength less one,
// and 0 for a data byte.
constexpr std::int32_t midiDataBytes(std::uint8_t status) {
  if (status < 0x80) return 0;
  return midiMessageLength(status) - 1;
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
// The same sizes less one, two bits each, so a walk from packet to packet
// finds the next one with a shift instead of waiting for a table load.
inline constexpr std::uint32_t kUmpPacketWordsPacked = [] {
  std::uint32_t packed = 0;
  for (int type = 0; type < 16; ++type) packed |= static_cast<std::uint32_t>(kUmpPacketWords[type] - 1) << (2 * type);
  return packed;
}();
constexpr std::uint32_t umpPacketWords(std::uint32_t word0) {
  return ((kUmpPacketWordsPacked >> ((word0 >> 28) * 2)) & 3) + 1;
}
static_assert(umpPacketWords(0x50000000) == 4 && umpPacketWords(0xB0000000) == 3 && umpPacketWords(0x30000000) == 2);

constexpr std::uint32_t umpMessageType(std::uint32_t word0) { return word0 >> 28; }

// A decoded MIDI 1.0 message, built whole in one value, its first byte
// lowest, so it is stored at once; a listener reads only `length` bytes.
// Length 0: the packet gives no message.
struct Midi1Bytes {
  std::uint64_t bytes;
  std::uint32_t length;
};

// Writes all eight bytes of `bytes` to `out` (which has room for eight).
inline void storeMidi1(std::uint8_t* out, std::uint64_t bytes) { std::memcpy(out, &bytes, 8); }

// The MIDI 1.0 length of a type 1 or 2 packet by its status byte; 0 drops
// the packet: a data byte is no status, and a lone F0 is no whole message
// (passed on, it would open a system exclusive message at the listeners
// that nothing ever closes).
inline constexpr std::array<std::uint8_t, 256> kUmpStatusLengths = [] {
  std::array<std::uint8_t, 256> lengths{};
  for (int status = 0x80; status < 0x100; ++status) {
    lengths[status] =
        status == 0xF0 ? 0 : static_cast<std::uint8_t>(midiMessageLength(static_cast<std::uint8_t>(status)));
  }
  return lengths;
}();

// A packet of type 1 or 2: the length first, so a dropped packet costs
// nothing more.
constexpr std::uint32_t umpMidi1Length(std::uint32_t word0) { return kUmpStatusLengths[(word0 >> 16) & 0xFF]; }
constexpr std::uint64_t umpMidi1Bytes(std::uint32_t word0) {
  return ((word0 >> 16) & 0xFF) | (word0 & 0x7F00) | ((word0 & 0x7F) << 16);
}
constexpr Midi1Bytes decodeUmpMidi1(std::uint32_t word0) { return {umpMidi1Bytes(word0), umpMidi1Length(word0)}; }

// MIDI 2.0 channel voice by opcode: the MIDI 1.0 length (0 drops the
// packet) and where its first data byte sits in word1:word0, as a right
// shift of the 64-bit value: the note or controller in word0, the program
// in bits 24-30, the pressure in the top 7 bits, the bend's low 7 of its
// top 14 bits.
struct UmpMidi2Opcode {
  std::uint8_t length;
  std::uint8_t firstShift;
};
inline constexpr std::array<UmpMidi2Opcode, 16> kUmpMidi2Opcodes = {{
    {0, 0},
    {0, 0},
    {0, 0},
    {0, 0},
    {0, 0},
    {0, 0},
    {0, 0},
    {0, 0},
    {3, 8},
    {3, 8},
    {3, 8},
    {3, 8},
    {2, 56},
    {2, 57},
    {3, 50},
    {0, 0},
}};

// A packet of type 4 (MIDI 2.0 channel voice) as the MIDI 1.0 message that
// says the same: values keep their top 7 bits. The length first, as above.
constexpr std::uint32_t umpMidi2Length(std::uint32_t word0) { return kUmpMidi2Opcodes[(word0 >> 20) & 0xF].length; }
constexpr std::uint64_t umpMidi2Bytes(std::uint32_t word0, std::uint32_t word1) {
  const std::uint32_t opcode = (word0 >> 20) & 0xF;
  const std::uint64_t both = (std::uint64_t{word1} << 32) | word0;
  const std::uint32_t top7 = word1 >> 25;
  // A note on whose 16-bit velocity is not 0 stays a note on, not the note
  // off that a 7-bit velocity of 0 would make it.
  const std::uint32_t keepOn = static_cast<std::uint32_t>(opcode == 9 && top7 == 0 && (word1 >> 16) != 0);
  return ((word0 >> 16) & 0xFF) | (((both >> kUmpMidi2Opcodes[opcode].firstShift) & 0x7F) << 8) |
         ((top7 | keepOn) << 16);
}
constexpr Midi1Bytes decodeUmpMidi2(std::uint32_t word0, std::uint32_t word1) {
  return {umpMidi2Bytes(word0, word1), umpMidi2Length(word0)};
}

// Type 3, a piece of a system exclusive message: its form (0 the whole
// message, 1 its start, 2 a middle piece, 3 its end), how many data bytes
// it carries (at most 6), and those bytes in order, each cut to 7 bits,
// the first lowest.
constexpr std::uint32_t umpSysex7Form(std::uint32_t word0) { return (word0 >> 20) & 0xF; }
constexpr std::uint32_t umpSysex7Count(std::uint32_t word0) {
  const std::uint32_t count = (word0 >> 16) & 0xF;
  return count < 6 ? count : 6;
}
constexpr std::uint64_t umpSysex7Data(std::uint32_t word0, std::uint32_t word1) {
  // Bits 8-15 and 0-7 of word0, then word1 from the top.
  const std::uint64_t big = (std::uint64_t{word0 & 0xFFFF} << 32) | word1;
  return __builtin_bswap64(big << 16) & 0x00007F7F7F7F7F7Full;
}
// A whole system exclusive message of one packet (form 0): F0, the data,
// F7; at most 8 bytes.
constexpr Midi1Bytes wholeUmpSysex7(std::uint32_t word0, std::uint32_t word1) {
  const std::uint32_t count = umpSysex7Count(word0);
  const unsigned end = 8 * (count + 1);
  return {
      ((0xF0 | (umpSysex7Data(word0, word1) << 8)) & ((std::uint64_t{1} << end) - 1)) | (std::uint64_t{0xF7} << end),
      count + 2};
}

}  // namespace korvel
