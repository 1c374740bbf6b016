// The port driver's byte stream, cut into reads at arbitrary places: every
// message the parser hands on must be one whole MIDI 1.0 message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "portengines/driver/driver_port.h"
#include "portengines/driver/stream_parser.h"
#include "whole_message.h"

namespace {

struct Limits {
  std::uint64_t maxSysex;
};

void KORVEL_WINAPI check(korvel::PortHandle, const std::uint8_t* bytes, std::uint32_t length, void* context) {
  const auto* limits = static_cast<const Limits*>(context);
  abortUnlessWholeMessage(bytes, length, limits->maxSysex + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel::driver;
  if (size < 2) return 0;
  // The first byte picks the sysex limit (small, so that it is reached), the
  // second the length of the reads the stream arrives in.
  Limits limits{1u + data[0] % 64u};
  const std::size_t chunk = 1u + data[1] % 16u;
  DriverPort port(limits.maxSysex);
  port.callback = check;
  port.context = &limits;
  const std::uint8_t* stream = data + 2;
  std::size_t left = size - 2;
  while (left > 0) {
    const std::size_t n = left < chunk ? left : chunk;
    feed(port.parser, stream, n, port);
    stream += n;
    left -= n;
  }
  return 0;
}
