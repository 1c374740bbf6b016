// The receive side of a port: the service's UMP buffers become MIDI 1.0
// messages for the core, through the one UMP decoder.
#include <algorithm>
#include <mutex>

#include "base/ump_codec.h"
#include "portengines/wms/wms_port.h"

namespace korvel::wms {

namespace {

// The conversion of the packet at `packet`, of which `left` words are
// there; returns the packet's size in words, or 0 when it is cut off.
// Inlined into the receive loop, so that the callback and its context stay
// in registers across a buffer; and each type's size is a constant on its
// own path, so the walk to the next packet follows the predicted branch
// instead of waiting for this packet's first word.
template <class Deliver>
[[gnu::always_inline]] inline std::uint32_t convertPacket(WPort& port, const std::uint32_t* packet, std::uint32_t left,
                                                          Deliver&& deliver) {
  const std::uint32_t w0 = packet[0];
  alignas(8) std::uint8_t msg[8];
  switch (umpMessageType(w0)) {
    case 1:
    case 2: {
      const std::uint32_t length = umpMidi1Length(w0);
      if (length == 0) return 1;
      storeMidi1(msg, umpMidi1Bytes(w0));
      deliver(msg, length);
      return 1;
    }
    case 3: {
      if (left < 2) return 0;
      const std::uint32_t w1 = packet[1];
      const std::uint32_t form = umpSysex7Form(w0);
      if (form == 0) {
        // maxSysex is at least 16, so a whole message of one packet always
        // fits and needs no reassembly.
        const Midi1Bytes whole = wholeUmpSysex7(w0, w1);
        storeMidi1(msg, whole.bytes);
        // Overflow is read only while reassembling, which a start begins
        // afresh, so only an open reassembly needs undoing.
        if (port.inSysex) {
          port.inSysex = false;
          port.sysexBuffer.clear();
        }
        deliver(msg, whole.length);
        return 2;
      }
      if (form == 1) {
        port.sysexBuffer.assign(1, 0xF0);
        port.inSysex = true;
        port.sysexOverflow = false;
      } else if (!port.inSysex) {
        return 2;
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
      return 2;
    }
    case 4: {
      if (left < 2) return 0;
      const std::uint32_t length = umpMidi2Length(w0);
      if (length == 0) return 2;
      storeMidi1(msg, umpMidi2Bytes(w0, packet[1]));
      deliver(msg, length);
      return 2;
    }
    default: {
      const std::uint32_t size = umpPacketWords(w0);
      return size <= left ? size : 0;
    }
  }
}

}  // namespace

HResult KORVEL_COM_CALL WPort::onServiceMessages(std::uint32_t, const std::uint32_t* words, std::uint32_t sizeBytes,
                                                 std::int64_t, std::int64_t) {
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
    const std::uint32_t k = convertPacket(*this, words + i, n - i, deliver);
    if (k == 0) break;
    i += k;
  }
  return platform::kSOk;
}

void WPort::umpToMidi1(const std::uint32_t* packet) {
  (void)convertPacket(
      *this, packet, umpPacketWords(packet[0]),
      [this](const std::uint8_t* bytes, std::uint32_t length) { callback(this, bytes, length, context); });
}

}  // namespace korvel::wms
