// The port engine of kind Wms: Korvel's ports as loopback pairs of Windows
// MIDI Services.
#pragma once

#include "portengines/port_engine.h"

namespace korvel {

PortEngine& wmsPortEngine();
// Whether the loopback transport can be used; tested once per process, and
// the answer holds for the rest of the run.
bool checkWmsAvailable();

namespace wms {

// The test behind checkWmsAvailable, which tests run against a simulated
// service: whether the transport class can be created and a test port
// "Korvel check" can be made (and is closed again at once).
bool probeWmsAvailable();

}  // namespace wms

}  // namespace korvel
