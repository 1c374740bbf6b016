// The port engine of kind PortDriver: Korvel's own kernel port driver.
#pragma once

#include <cstdint>
#include <string_view>

#include "portengines/port_engine.h"

namespace korvel {

namespace driver {

class DriverPortEngine final : public PortEngine {
 public:
  PortHandle create(const char16_t* name, PortReceiveCallback callback, void* context, std::uint32_t maxSysex) override;
  void close(PortHandle handle) override;
  bool send(PortHandle handle, const std::uint8_t* data, std::uint32_t length) override;
};

}  // namespace driver

// Whether the driver's device interface is there and reports a supported
// version; the version is stored when asked for.
bool probePortDriver(std::uint32_t* version = nullptr);
// The engine table's row: probePortDriver without the version, and the
// process-wide engine.
bool driverProbe();
PortEngine& driverEngine();

// Why no engine could start, in the build whose engine to ask for is the
// driver.
inline constexpr std::u16string_view kNoPortDriverText =
    u"The Korvel port driver isn't installed. Install it, then start Korvel again.";

}  // namespace korvel
