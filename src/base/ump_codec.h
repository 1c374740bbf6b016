// How one MIDI 1.0 message becomes Universal MIDI Packet words (group 0):
// type 2 for channel messages, type 1 for other system messages, type 3
// for system exclusive in packets of up to six bytes. Used by the monitor
// log and by the Windows MIDI Services send path, both once per message.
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

}  // namespace korvel
