// Turning one JACK MIDI event into the complete MIDI 1.0 messages the core
// is handed. JACK asks every client to write one whole message per event,
// but an event is what another program wrote: it may be empty, start with a
// data byte, stop short, hold several messages in a row (running status
// too), carry real-time bytes amid a message, or be a system exclusive
// message longer than the core accepts. It is read as a MIDI cable's bytes
// are, one event at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/ump_codec.h"

namespace korvel::jack {

// The longest system exclusive message that is put together from pieces
// (one whose bytes real-time bytes interrupt); no JACK event is longer.
inline constexpr std::uint32_t kAssemblyBytes = 65536;

namespace receive_detail {

// The system exclusive message starting at `at` (an F0): delivered whole
// when it ends with F7 within the event and is at most `maxSysex` long,
// else counted as dropped. Returns where reading goes on.
template <class Deliver>
std::size_t readSysex(const std::uint8_t* data, std::size_t size, std::size_t at, std::uint32_t maxSysex,
                      std::uint8_t* assembly, Deliver& deliver, std::uint32_t& dropped) {
  std::size_t end = at + 1;
  while (end < size && data[end] < 0x80) ++end;
  if (end < size && data[end] == 0xF7) {
    const std::size_t length = end + 1 - at;
    if (length <= maxSysex) {
      deliver(data + at, static_cast<std::uint32_t>(length));
    } else {
      ++dropped;
    }
    return end + 1;
  }
  // A status byte other than a real-time one ends it unfinished; that byte
  // is read afresh.
  if (end == size || data[end] < 0xF8) {
    ++dropped;
    return end;
  }
  // Real-time bytes amid it go out at once, as a cable delivers them; the
  // message itself is put together without them.
  std::size_t held = end - at;
  bool fits = held <= maxSysex;
  if (fits) std::memcpy(assembly, data + at, held);
  for (std::size_t i = end; i < size; ++i) {
    const std::uint8_t c = data[i];
    if (c >= 0xF8) {
      deliver(data + i, 1);
      continue;
    }
    if (c >= 0x80 && c != 0xF7) {
      ++dropped;
      return i;
    }
    if (fits && held < maxSysex) assembly[held] = c;
    ++held;
    fits = fits && held <= maxSysex;
    if (c == 0xF7) {
      if (fits) {
        deliver(assembly, static_cast<std::uint32_t>(held));
      } else {
        ++dropped;
      }
      return i + 1;
    }
  }
  ++dropped;
  return size;
}

}  // namespace receive_detail

// Calls deliver(bytes, length) once per complete message of the event, in
// order, then drop(count) once when `count` messages of it could not be
// read: a message cut short, data bytes that belong to no status, an F7
// that ends nothing, a system exclusive message unfinished or over
// `maxSysex` bytes. `assembly` holds `maxSysex` bytes (at most
// kAssemblyBytes), for a system exclusive message that real-time bytes
// interrupt.
template <class Deliver, class Drop>
void forEachMessage(const std::uint8_t* data, std::size_t size, std::uint32_t maxSysex, std::uint8_t* assembly,
                    Deliver&& deliver, Drop&& drop) {
  if (data == nullptr || size == 0) return;
  const std::uint8_t first = data[0];
  // The usual event, one whole message and nothing else, goes out as it is.
  if (first >= 0x80 && first != 0xF0 && first != 0xF7) {
    const auto length = static_cast<std::size_t>(midiMessageLength(first));
    if (size == length && (length < 2 || data[1] < 0x80) && (length < 3 || data[2] < 0x80)) {
      deliver(data, static_cast<std::uint32_t>(length));
      return;
    }
  }
  std::uint32_t dropped = 0;
  std::uint8_t running = 0;
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t b = data[at];
    if (b >= 0xF8) {
      deliver(data + at, 1);
      ++at;
      continue;
    }
    if (b == 0xF0) {
      at = receive_detail::readSysex(data, size, at, maxSysex, assembly, deliver, dropped);
      running = 0;
      continue;
    }
    std::uint8_t message[3];
    if (b >= 0x80) {
      ++at;
      // System common messages end running status.
      running = b < 0xF0 ? b : 0;
      if (b == 0xF7) {
        ++dropped;
        continue;
      }
      message[0] = b;
    } else if (running == 0) {
      // Data bytes that follow no status: one message lost, however many.
      ++dropped;
      while (at < size && data[at] < 0x80) ++at;
      continue;
    } else {
      message[0] = running;
    }
    const auto wanted = static_cast<std::size_t>(midiDataBytes(message[0]));
    std::size_t have = 0;
    while (have < wanted && at < size) {
      const std::uint8_t c = data[at];
      if (c >= 0xF8) {
        deliver(data + at, 1);
        ++at;
        continue;
      }
      if (c >= 0x80) break;
      message[1 + have++] = c;
      ++at;
    }
    if (have == wanted) {
      deliver(message, static_cast<std::uint32_t>(wanted + 1));
    } else {
      ++dropped;
    }
  }
  if (dropped != 0) drop(dropped);
}

}  // namespace korvel::jack
