// The service control manager, as far as Korvel asks it: whether the Windows
// MIDI service (midisrv) runs, and under which process id.
#pragma once

#include <cstdint>

#include "platform/seam.h"

namespace korvel::platform {

struct ServiceProcess {
  // 0 when unknown, which includes a service that is not running.
  std::uint32_t processId = 0;
  bool running = false;
};

class Services {
 public:
  virtual ~Services() = default;
  // OpenSCManagerW, OpenServiceW("midisrv") and QueryServiceStatusEx with
  // SC_STATUS_PROCESS_INFO; any failure answers pid 0, not running.
  virtual ServiceProcess queryServiceProcess() = 0;
};

template <>
Services& realFacility<Services>();

inline Services& services() { return facility<Services>(); }

}  // namespace korvel::platform
