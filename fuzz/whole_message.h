// What every port engine owes the core: one whole MIDI 1.0 message per
// delivery, a system exclusive message from F0 to F7 of at most
// `longestSysex` bytes, data bytes below 0x80.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "base/ump_codec.h"

inline void abortUnlessWholeMessage(const std::uint8_t* bytes, std::uint32_t length, std::uint64_t longestSysex) {
  if (bytes == nullptr || length == 0) std::abort();
  const std::uint8_t status = bytes[0];
  if (status < 0x80) std::abort();
  if (status == 0xF0) {
    if (length < 2 || length > longestSysex || bytes[length - 1] != 0xF7) std::abort();
    for (std::uint32_t i = 1; i + 1 < length; ++i) {
      if (bytes[i] >= 0x80) std::abort();
    }
    return;
  }
  if (length != static_cast<std::uint32_t>(korvel::midiMessageLength(status))) std::abort();
  for (std::uint32_t i = 1; i < length; ++i) {
    if (bytes[i] >= 0x80) std::abort();
  }
}
