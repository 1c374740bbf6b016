#include "portengines/driver/stream_parser.h"

#include <array>
#include <bit>
#include <cstring>

#include "base/ump_codec.h"
#include "portengines/driver/driver_port.h"

namespace korvel::driver {

namespace {

inline void deliver(DriverPort& port, const std::uint8_t* bytes, std::size_t length) {
  port.callback(&port, bytes, static_cast<std::uint32_t>(length), port.context);
}

// Per byte: the data bytes it needs as a status byte, and what running
// status becomes once its message is through: (running & keep) | set, so a
// data or real-time byte keeps it, a channel status byte sets it and a
// system common one clears it. Tables, so that the fast loop below turns
// the kind of each message into values rather than branches.
struct ByteRule {
  std::uint8_t dataBytes;
  std::uint8_t keep;
  std::uint8_t set;
};
constexpr std::array<ByteRule, 256> kRules = [] {
  std::array<ByteRule, 256> t{};
  for (int v = 0; v < 0x100; ++v) {
    const auto b = static_cast<std::uint8_t>(v);
    const bool keeps = b < 0x80 || b >= 0xF8;
    t[b] = ByteRule{static_cast<std::uint8_t>(midiDataBytes(b)), static_cast<std::uint8_t>(keeps ? 0xFF : 0),
                    static_cast<std::uint8_t>(keeps || b >= 0xF0 ? 0 : b)};
  }
  return t;
}();

// With nothing pending and no system exclusive open: delivers the messages
// that lie whole in bytes[i, count), each in one step, as long as the next
// one does (a status byte with its data bytes, a data byte starting a message
// under running status, a real-time byte), and returns where the first one
// that does not begins. Plain channel traffic is a random mix of message
// kinds, so the kind of each decides only values here: a branch on it would
// be mispredicted about once a message. Each message goes out from
// `message`, where its two or three bytes are put together.
std::size_t feedWhole(MidiStreamParser& p, const std::uint8_t* bytes, std::size_t i, std::size_t count,
                      DriverPort& port) {
  const PortReceiveCallback callback = port.callback;
  void* const context = port.context;
  std::uint32_t running = p.runningStatus;
  while (i + 3 <= count) {
    const std::uint32_t b = bytes[i];
    // 1 for a status byte, 0 for a data byte, which starts a message under
    // running status: the data bytes begin that far on.
    const std::uint32_t first = b >> 7;
    const std::uint32_t status = first != 0 ? b : running;
    const std::uint32_t need = kRules[status].dataBytes;
    const std::uint32_t d1 = bytes[i + first];
    const std::uint32_t d2 = bytes[i + first + 1];
    const std::uint32_t dataHigh = (d1 & (0u - (need != 0))) | (d2 & (0u - (need >> 1)));
    // A data byte with no running status is dropped by the general rules;
    // F0 opens system exclusive; a status byte among the data bytes leaves
    // the message pending. The general rules take each of those.
    if (((dataHigh & 0x80) | (status == 0) | (b == 0xF0)) != 0) break;
    p.message[0] = static_cast<std::uint8_t>(status);
    p.message[1] = static_cast<std::uint8_t>(d1);
    p.message[2] = static_cast<std::uint8_t>(d2);
    callback(&port, p.message, need + 1, context);
    running = (running & kRules[b].keep) | kRules[b].set;
    i += first + need;
  }
  p.runningStatus = static_cast<std::uint8_t>(running);
  return i;
}

// Where the run of data bytes that starts at `i` ends: eight bytes a step
// while none of them has its high bit set. A system exclusive body is most
// of what a busy port carries, and a byte a step was most of its cost.
std::size_t dataRunEnd(const std::uint8_t* bytes, std::size_t i, std::size_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    while (i + 8 <= count) {
      std::uint64_t word;
      std::memcpy(&word, bytes + i, sizeof word);
      const std::uint64_t high = word & 0x8080808080808080ull;
      if (high != 0) return i + static_cast<std::size_t>(std::countr_zero(high) >> 3);
      i += 8;
    }
  }
  while (i < count && bytes[i] < 0x80) ++i;
  return i;
}

// One byte by the general rules (a run of system exclusive data bytes at
// once); returns the position after what it took.
std::size_t feedOne(MidiStreamParser& p, const std::uint8_t* bytes, std::size_t i, std::size_t count,
                    DriverPort& port) {
  const std::uint8_t b = bytes[i];

  if (p.inSysex) {
    if (b < 0x80) {
      // Sysex bodies are most of the bytes on a busy port; take the whole
      // run of data bytes in one append.
      const std::size_t end = dataRunEnd(bytes, i + 1, count);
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
      return end;
    }
    if (b >= 0xF8) {
      deliver(port, bytes + i, 1);
      return i + 1;
    }
    if (b == 0xF7) {
      p.sysexBuffer.push_back(b);
      if (!p.sysexOverflow) deliver(port, p.sysexBuffer.data(), p.sysexBuffer.size());
      p.inSysex = false;
      p.sysexOverflow = false;
      p.sysexBuffer.clear();
      return i + 1;
    }
    // A status byte cuts the message short; it is dropped, and the byte
    // itself is taken as it comes.
    p.inSysex = false;
    p.sysexOverflow = false;
    p.sysexBuffer.clear();
  }

  if (b >= 0xF8) {
    deliver(port, bytes + i, 1);
    return i + 1;
  }

  if (b == 0xF0) {
    p.inSysex = true;
    p.sysexBuffer.clear();
    p.sysexBuffer.push_back(0xF0);
    p.runningStatus = 0;
    return i + 1;
  }

  if (b >= 0x80) {
    p.pendingStatus = b;
    p.count = 0;
    p.expected = midiDataBytes(b);
    p.runningStatus = b < 0xF0 ? b : 0;
    if (p.expected == 0) {
      deliver(port, bytes + i, 1);
      p.pendingStatus = 0;
    }
    return i + 1;
  }

  // A data byte outside system exclusive.
  if (p.pendingStatus == 0) {
    if (p.runningStatus == 0) return i + 1;
    p.pendingStatus = p.runningStatus;
    p.count = 0;
    p.expected = midiDataBytes(p.runningStatus);
  }
  p.message[1 + p.count] = b;
  ++p.count;
  if (p.count == p.expected) {
    p.message[0] = p.pendingStatus;
    p.pendingStatus = 0;
    deliver(port, p.message, static_cast<std::size_t>(p.expected) + 1);
  }
  return i + 1;
}

}  // namespace

void feed(MidiStreamParser& p, const std::uint8_t* bytes, std::size_t count, DriverPort& port) {
  std::size_t i = 0;
  while (i < count) {
    if (!p.inSysex && p.pendingStatus == 0) {
      i = feedWhole(p, bytes, i, count, port);
      if (i >= count) break;
    }
    i = feedOne(p, bytes, i, count, port);
  }
}

}  // namespace korvel::driver
