// UMP words from the MIDI service, in buffers of any size (cut packets
// too), through a port record: every message that reaches the core must be
// one whole MIDI 1.0 message. Each packet, decoded on its own, says what may
// come out: every other message exactly and in order, and system exclusive
// bytes in their order, every message of one packet among them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/ump_codec.h"
#include "portengines/wms/wms_port.h"
#include "whole_message.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Seen {
  std::uint64_t maxSysex;
  std::vector<Bytes> messages;
};

void KORVEL_WINAPI check(korvel::PortHandle, const std::uint8_t* bytes, std::uint32_t length, void* context) {
  auto* seen = static_cast<Seen*>(context);
  abortUnlessWholeMessage(bytes, length, seen->maxSysex);
  seen->messages.emplace_back(bytes, bytes + length);
}

// What the whole packets of one buffer decode to, each on its own.
struct Decoded {
  std::vector<Bytes> others;
  Bytes sysexData;
  std::size_t onePacketSysex = 0;
};

void decodeBuffer(const std::uint32_t* words, std::uint32_t n, Decoded& out) {
  using namespace korvel;
  for (std::uint32_t i = 0; i < n;) {
    const std::uint32_t w0 = words[i];
    const std::uint32_t type = umpMessageType(w0);
    const std::uint32_t size = umpPacketWords(w0);
    if (size > n - i) return;
    std::uint8_t bytes[8];
    Midi1Bytes m{0, 0};
    if (type == 1 || type == 2) m = decodeUmpMidi1(w0);
    if (type == 4) m = decodeUmpMidi2(w0, words[i + 1]);
    if (m.length > 0) {
      storeMidi1(bytes, m.bytes);
      out.others.emplace_back(bytes, bytes + m.length);
    }
    if (type == 3) {
      storeMidi1(bytes, umpSysex7Data(w0, words[i + 1]));
      out.sysexData.insert(out.sysexData.end(), bytes, bytes + umpSysex7Count(w0));
      if (umpSysex7Form(w0) == 0) ++out.onePacketSysex;
    }
    i += size;
  }
}

void abortUnlessDecodedFrom(const std::vector<Bytes>& messages, const Decoded& decoded) {
  std::size_t other = 0, at = 0, sysex = 0;
  for (const Bytes& m : messages) {
    if (m[0] != 0xF0) {
      if (other == decoded.others.size() || decoded.others[other++] != m) std::abort();
      continue;
    }
    ++sysex;
    for (std::size_t i = 1; i + 1 < m.size(); ++i) {
      while (at < decoded.sysexData.size() && decoded.sysexData[at] != m[i]) ++at;
      if (at == decoded.sysexData.size()) std::abort();
      ++at;
    }
  }
  if (other != decoded.others.size() || sysex < decoded.onePacketSysex) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel::wms;
  if (size < 2) return 0;
  // The first byte picks the sysex limit, the second how many buffers the
  // words arrive in; the service may hand over a size that is no whole
  // number of words.
  const std::uint32_t requested = data[0];
  Seen seen{requested < 16 ? 16u : requested, {}};
  const std::size_t buffers = 1u + data[1] % 4u;
  WPort port(u"Fuzz", check, &seen, requested);
  Decoded decoded;
  const std::uint8_t* rest = data + 2;
  std::size_t left = size - 2;
  for (std::size_t b = 0; b < buffers && left > 0; ++b) {
    const std::size_t n = b + 1 == buffers ? left : left / 2;
    std::vector<std::uint32_t> words((n + 3) / 4 + 1);
    if (n > 0) std::memcpy(words.data(), rest, n);
    port.onServiceMessages(0, words.data(), static_cast<std::uint32_t>(n), 0, 0);
    decodeBuffer(words.data(), static_cast<std::uint32_t>(n / 4), decoded);
    rest += n;
    left -= n;
  }
  abortUnlessDecodedFrom(seen.messages, decoded);
  return 0;
}
