// The port engine of kind Wms: Korvel's ports as loopback pairs of Windows
// MIDI Services.
#pragma once

#include <cstdint>
#include <string_view>

#include "portengines/port_engine.h"

namespace korvel {

namespace wms {

class WmsPortEngine final : public PortEngine {
 public:
  PortHandle create(const char16_t* name, PortReceiveCallback callback, void* context, std::uint32_t maxSysex) override;
  // In the multithreaded apartment, where the service's interfaces are called.
  void close(PortHandle handle) override;
  bool send(PortHandle handle, const std::uint8_t* data, std::uint32_t length) override;
  // Whether the loopback device of a pair made for that name is there.
  bool ownLoopbackExists(std::u16string_view name) override;
};

}  // namespace wms

// Whether the loopback transport can be used; tested once per process, and
// the answer holds for the rest of the run.
bool checkWmsAvailable();
// The engine table's row: checkWmsAvailable, and the process-wide engine.
bool wmsProbe();
PortEngine& wmsEngine();

namespace wms {

// The test behind checkWmsAvailable, which tests run against a simulated
// service: whether the transport class can be created and a test port
// "Korvel check" can be made (and is closed again at once).
bool probeWmsAvailable();

}  // namespace wms

}  // namespace korvel
