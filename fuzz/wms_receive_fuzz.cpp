// UMP words from the MIDI service, in buffers of any size (cut packets
// too), through a port record: every message that reaches the core must be
// one whole MIDI 1.0 message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "portengines/wms/wms_port.h"
#include "whole_message.h"

namespace {

struct Limits {
  std::uint64_t maxSysex;
};

void KORVEL_WINAPI check(korvel::PortHandle, const std::uint8_t* bytes, std::uint32_t length, void* context) {
  const auto* limits = static_cast<const Limits*>(context);
  abortUnlessWholeMessage(bytes, length, limits->maxSysex);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel::wms;
  if (size < 2) return 0;
  // The first byte picks the sysex limit, the second how many buffers the
  // words arrive in; the service may hand over a size that is no whole
  // number of words.
  const std::uint32_t requested = data[0];
  Limits limits{requested < 16 ? 16u : requested};
  const std::size_t buffers = 1u + data[1] % 4u;
  WPort port(u"Fuzz", check, &limits, requested);
  const std::uint8_t* rest = data + 2;
  std::size_t left = size - 2;
  for (std::size_t b = 0; b < buffers && left > 0; ++b) {
    const std::size_t n = b + 1 == buffers ? left : left / 2;
    std::vector<std::uint32_t> words((n + 3) / 4 + 1);
    if (n > 0) std::memcpy(words.data(), rest, n);
    port.onServiceMessages(0, words.data(), static_cast<std::uint32_t>(n), 0, 0);
    rest += n;
    left -= n;
  }
  return 0;
}
