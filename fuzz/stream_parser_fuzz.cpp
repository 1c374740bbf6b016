// The port driver's byte stream, cut into reads at arbitrary places: every
// message the parser hands on must be one whole MIDI 1.0 message, made of
// the stream's own bytes in their order; every real-time byte goes on, and
// so does every message that the stream holds whole with its status byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/ump_codec.h"
#include "portengines/driver/driver_port.h"
#include "portengines/driver/stream_parser.h"
#include "whole_message.h"

namespace {

struct Seen {
  std::uint64_t maxSysex;
  std::vector<std::vector<std::uint8_t>> messages;
};

void KORVEL_WINAPI check(korvel::PortHandle, const std::uint8_t* bytes, std::uint32_t length, void* context) {
  auto* seen = static_cast<Seen*>(context);
  abortUnlessWholeMessage(bytes, length, seen->maxSysex + 1);
  seen->messages.emplace_back(bytes, bytes + length);
}

// The stream's bytes as the parser must take them: the data bytes inside
// system exclusive messages (from F0 to the next status byte that is not a
// real-time one) and those outside, the real-time bytes, and how many
// messages it holds whole, their data right after their status byte.
struct StreamParts {
  std::vector<std::uint8_t> sysexData, otherData, realtime;
  std::size_t whole = 0;
};

StreamParts partsOf(const std::uint8_t* stream, std::size_t size) {
  StreamParts parts;
  bool inSysex = false;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t b = stream[i];
    if (b >= 0xF8) {
      parts.realtime.push_back(b);
    } else if (b < 0x80) {
      (inSysex ? parts.sysexData : parts.otherData).push_back(b);
    } else {
      inSysex = b == 0xF0;
      const auto n = static_cast<std::size_t>(korvel::midiDataBytes(b));
      if (inSysex || n == 0 || i + n >= size) continue;
      bool whole = true;
      for (std::size_t k = 1; k <= n; ++k) whole = whole && stream[i + k] < 0x80;
      if (whole) ++parts.whole;
    }
  }
  return parts;
}

// Takes the data bytes of `m` from `from`, in order, starting at `at`.
void take(const std::vector<std::uint8_t>& m, const std::vector<std::uint8_t>& from, std::size_t& at) {
  for (const std::uint8_t b : m) {
    if (b >= 0x80) continue;
    while (at < from.size() && from[at] != b) ++at;
    if (at == from.size()) std::abort();
    ++at;
  }
}

// Nothing handed on is made up or out of order (a running status byte is
// the one byte a parser adds, and real-time bytes go on ahead of the
// message they interrupt), every real-time byte goes on, and every message
// the stream holds whole goes on.
void abortUnlessTheStreamsOwn(const std::vector<std::vector<std::uint8_t>>& messages, const std::uint8_t* stream,
                              std::size_t size) {
  const StreamParts parts = partsOf(stream, size);
  std::size_t inSysex = 0, outside = 0, withData = 0;
  std::vector<std::uint8_t> realtime;
  for (const auto& m : messages) {
    if (m[0] >= 0xF8) realtime.push_back(m[0]);
    if (m[0] == 0xF0) {
      take(m, parts.sysexData, inSysex);
    } else {
      take(m, parts.otherData, outside);
      if (m.size() > 1) ++withData;
    }
  }
  if (realtime != parts.realtime || withData < parts.whole) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel::driver;
  if (size < 2) return 0;
  // The first byte picks the sysex limit (small, so that it is reached), the
  // second the length of the reads the stream arrives in.
  Seen seen{1u + data[0] % 64u, {}};
  const std::size_t chunk = 1u + data[1] % 16u;
  DriverPort port(seen.maxSysex);
  port.callback = check;
  port.context = &seen;
  const std::uint8_t* stream = data + 2;
  std::size_t left = size - 2;
  while (left > 0) {
    const std::size_t n = left < chunk ? left : chunk;
    feed(port.parser, stream, n, port);
    stream += n;
    left -= n;
  }
  abortUnlessTheStreamsOwn(seen.messages, data + 2, size - 2);
  return 0;
}
