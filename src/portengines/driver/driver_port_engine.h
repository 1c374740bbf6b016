// The port engine of kind PortDriver: Korvel's own kernel port driver.
#pragma once

#include <cstdint>

#include "portengines/port_engine.h"

namespace korvel {

PortEngine& driverPortEngine();
// Whether the driver's device interface is there and reports a supported
// version; the version is stored when asked for.
bool probePortDriver(std::uint32_t* version = nullptr);

}  // namespace korvel
