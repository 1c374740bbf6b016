// The receive side of a port: the service's UMP buffers become MIDI 1.0
// messages for the core, through the one UMP decoder.
#include <algorithm>
#include <mutex>

#include "base/ump_codec.h"
#include "portengines/wms/wms_port.h"

namespace korvel::wms {

namespace {

// The conversion of one whole packet, inlined into the receive loop so that
// the callback and its context stay in registers across a buffer.
template <class Deliver>
[[gnu::always_inline]] inline void convertPacket(WPort& port, const std::uint32_t* packet, Deliver&& deliver) {
  const std::uint32_t w0 = packet[0];
  alignas(8) std::uint8_t msg[8];
  Midi1Bytes decoded{0, 0};
  switch (umpMessageType(w0)) {
    case 1:
    case 2: decoded = decodeUmpMidi1(w0); break;
    case 3: {
      const std::uint32_t w1 = packet[1];
      const std::uint32_t form = umpSysex7Form(w0);
      if (form == 0) {
        // maxSysex is at least 16, so a whole message of one packet always
        // fits and needs no reassembly.
        port.inSysex = false;
        port.sysexOverflow = false;
        port.sysexBuffer.clear();
        decoded = wholeUmpSysex7(w0, w1);
        break;
      }
      if (form == 1) {
        port.sysexBuffer.assign(1, 0xF0);
        port.inSysex = true;
        port.sysexOverflow = false;
      } else if (!port.inSysex) {
        return;
      }
      const std::uint32_t count = umpSysex7Count(w0);
      const std::size_t limit = port.maxSysex - 1;
      const std::size_t room = limit - std::min<std::size_t>(port.sysexBuffer.size(), limit);
      const std::size_t kept = std::min<std::size_t>(count, room);
      if (kept < count) port.sysexOverflow = true;
      storeMidi1(msg, umpSysex7Data(w0, w1));
      port.sysexBuffer.insert(port.sysexBuffer.end(), msg, msg + kept);
      if (form == 3) {
        port.sysexBuffer.push_back(0xF7);
        if (!port.sysexOverflow) deliver(port.sysexBuffer.data(), static_cast<std::uint32_t>(port.sysexBuffer.size()));
        port.inSysex = false;
        port.sysexBuffer.clear();
      }
      return;
    }
    case 4: decoded = decodeUmpMidi2(w0, packet[1]); break;
    default: return;
  }
  if (decoded.length == 0) return;
  storeMidi1(msg, decoded.bytes);
  deliver(msg, decoded.length);
}

}  // namespace

HResult WPort::onServiceMessages(std::uint32_t, const std::uint32_t* words, std::uint32_t sizeBytes, std::int64_t,
                                 std::int64_t) {
  if (closing.load(std::memory_order_acquire) || words == nullptr) return platform::kSOk;
  std::lock_guard lock(receiveLock);
  if (closing.load(std::memory_order_acquire)) return platform::kSOk;
  const PortReceiveCallback receive = callback;
  void* const receiveContext = context;
  auto deliver = [this, receive, receiveContext](const std::uint8_t* bytes, std::uint32_t length) {
    receive(this, bytes, length, receiveContext);
  };
  const std::uint32_t n = sizeBytes / 4;
  std::uint32_t i = 0;
  while (i < n) {
    const std::uint32_t k = umpPacketWords(words[i]);
    if (i + k > n) break;
    convertPacket(*this, words + i, deliver);
    i += k;
  }
  return platform::kSOk;
}

void WPort::umpToMidi1(const std::uint32_t* packet) {
  convertPacket(*this, packet, [this](const std::uint8_t* bytes, std::uint32_t length) {
    callback(this, bytes, length, context);
  });
}

}  // namespace korvel::wms
