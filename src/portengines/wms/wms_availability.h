// The availability test behind checkWmsAvailable, which keeps its answer for
// the whole run; tests run the test itself against a simulated service.
#pragma once

namespace korvel::wms {

// Whether the transport class can be created and a test port "Korvel check"
// can be made (and is closed again at once).
bool probeWmsAvailable();

}  // namespace korvel::wms
