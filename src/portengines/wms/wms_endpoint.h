// Endpoint B of a port's loopback pair, the COM side of a port: opened
// through the service's transport as a bidirectional connection whose
// callback is the port record, with a client session that names Korvel.
#pragma once

#include "portengines/wms/wms_interfaces.h"
#include "portengines/wms/wms_port.h"

namespace korvel::wms {

// Opens endpoint B for a pair that exists; the failing result, or success.
HResult openEndpoint(WPort& port);
// Takes back what openEndpoint did, as far as it got.
void closeEndpoint(WPort& port);

}  // namespace korvel::wms
