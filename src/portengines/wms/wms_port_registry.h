// The process-wide lists of Korvel's Windows MIDI Services ports: the open
// ones, which the service watch reports lost after a restart, and the
// retired ones, which stay for the rest of the run.
#pragma once

#include <memory>

#include "portengines/wms/wms_port.h"

namespace korvel::wms {

// Joins the open ports unless a restart was handled since the record took
// its generation: such a port would never get its lost report.
bool joinOpenPorts(const std::shared_ptr<WPort>& port);
// Takes the record out of the open ports; null when it was not there.
std::shared_ptr<WPort> leaveOpenPorts(WPort* port);
// Keeps a record for the rest of the run. A port opened while a restart
// was still unnoticed has a connection to the new service, which close
// must not call and which may still call the record; so ports closed after
// a restart, and opens given up because a restart was handled meanwhile,
// stay, marked closing.
void retirePort(std::shared_ptr<WPort> port);

}  // namespace korvel::wms
