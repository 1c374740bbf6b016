#include "portengines/driver/stream_parser.h"

#include "base/ump_codec.h"
#include "portengines/driver/driver_port.h"

namespace korvel::driver {

namespace {

inline void deliver(DriverPort& port, const std::uint8_t* bytes, std::size_t length) {
  port.callback(&port, bytes, static_cast<std::uint32_t>(length), port.context);
}

}  // namespace

void feed(MidiStreamParser& p, const std::uint8_t* bytes, std::size_t count, DriverPort& port) {
  std::size_t i = 0;
  while (i < count) {
    const std::uint8_t b = bytes[i];

    if (p.inSysex) {
      if (b < 0x80) {
        // Sysex bodies are most of the bytes on a busy port; take the whole
        // run of data bytes in one append.
        std::size_t end = i + 1;
        while (end < count && bytes[end] < 0x80) ++end;
        if (!p.sysexOverflow) {
          const std::size_t held = p.sysexBuffer.size();
          const std::uint64_t room = held >= p.maxSysex ? 0 : p.maxSysex - held;
          std::size_t take = end - i;
          if (take > room) {
            take = static_cast<std::size_t>(room);
            p.sysexOverflow = true;
          }
          p.sysexBuffer.insert(p.sysexBuffer.end(), bytes + i, bytes + i + take);
        }
        i = end;
        continue;
      }
      if (b >= 0xF8) {
        deliver(port, bytes + i, 1);
        ++i;
        continue;
      }
      if (b == 0xF7) {
        p.sysexBuffer.push_back(b);
        if (!p.sysexOverflow) deliver(port, p.sysexBuffer.data(), p.sysexBuffer.size());
        p.inSysex = false;
        p.sysexOverflow = false;
        p.sysexBuffer.clear();
        ++i;
        continue;
      }
      // A status byte cuts the message short; it is dropped, and the byte
      // itself is taken as it comes.
      p.inSysex = false;
      p.sysexOverflow = false;
      p.sysexBuffer.clear();
    }

    if (b >= 0xF8) {
      deliver(port, bytes + i, 1);
      ++i;
      continue;
    }

    if (b == 0xF0) {
      p.inSysex = true;
      p.sysexBuffer.clear();
      p.sysexBuffer.push_back(0xF0);
      p.runningStatus = 0;
      ++i;
      continue;
    }

    if (b >= 0x80) {
      const std::int32_t expected = midiDataBytes(b);
      p.runningStatus = b < 0xF0 ? b : 0;
      p.expected = expected;
      if (expected == 0) {
        p.pendingStatus = 0;
        p.count = 0;
        deliver(port, bytes + i, 1);
        ++i;
        continue;
      }
      // A message that lies whole in this read goes out from the read
      // buffer itself.
      if (i + static_cast<std::size_t>(expected) < count && bytes[i + 1] < 0x80 &&
          (expected == 1 || bytes[i + 2] < 0x80)) {
        p.pendingStatus = 0;
        p.count = expected;
        deliver(port, bytes + i, static_cast<std::size_t>(expected) + 1);
        i += static_cast<std::size_t>(expected) + 1;
        continue;
      }
      p.pendingStatus = b;
      p.count = 0;
      ++i;
      continue;
    }

    // A data byte outside system exclusive.
    if (p.pendingStatus == 0) {
      if (p.runningStatus == 0) {
        ++i;
        continue;
      }
      p.pendingStatus = p.runningStatus;
      p.count = 0;
      p.expected = midiDataBytes(p.runningStatus);
      if (i + static_cast<std::size_t>(p.expected) <= count && (p.expected == 1 || bytes[i + 1] < 0x80)) {
        p.message[0] = p.runningStatus;
        p.message[1] = b;
        if (p.expected == 2) p.message[2] = bytes[i + 1];
        p.count = p.expected;
        p.pendingStatus = 0;
        deliver(port, p.message, static_cast<std::size_t>(p.expected) + 1);
        i += static_cast<std::size_t>(p.expected);
        continue;
      }
    }
    p.message[1 + p.count] = b;
    ++p.count;
    ++i;
    if (p.count == p.expected) {
      p.message[0] = p.pendingStatus;
      p.pendingStatus = 0;
      deliver(port, p.message, static_cast<std::size_t>(p.expected) + 1);
    }
  }
}

}  // namespace korvel::driver
