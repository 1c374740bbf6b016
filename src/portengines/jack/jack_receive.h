// Turning one JACK MIDI event into the complete MIDI 1.0 messages the core
// is handed. JACK asks every client to write one whole message per event,
// but an event is what another program wrote: it may be empty, start with a
// data byte, stop short, hold several messages in a row, or be a system
// exclusive message longer than the core accepts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/ump_codec.h"

namespace korvel::jack {

// Calls deliver(bytes, length) once per complete message of the event, in
// order. A system exclusive event is delivered whole when it ends with F7
// and is at most `maxSysex` bytes long, else not at all. Anything else is
// cut into messages by their lengths; at the first byte that cannot begin
// or continue a message the rest of the event is dropped, since without
// running status nothing after it can be read safely.
template <class Deliver>
void forEachMessage(const std::uint8_t* data, std::size_t size, std::uint32_t maxSysex, Deliver&& deliver) {
  if (data == nullptr || size == 0) return;
  if (data[0] == 0xF0) {
    if (size >= 2 && size <= maxSysex && data[size - 1] == 0xF7) deliver(data, static_cast<std::uint32_t>(size));
    return;
  }
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t status = data[at];
    if (status < 0x80 || status == 0xF0) return;
    const auto length = static_cast<std::size_t>(midiMessageLength(status));
    if (at + length > size) return;
    for (std::size_t i = 1; i < length; ++i) {
      if (data[at + i] >= 0x80) return;
    }
    deliver(data + at, static_cast<std::uint32_t>(length));
    at += length;
  }
}

}  // namespace korvel::jack
