#include "portengines/port_engine_table.h"

#include <array>

#include "portengines/driver/driver_port_engine.h"
#include "portengines/vd/vd_port_engine.h"
#include "portengines/wms/wms_port_engine.h"

namespace korvel {

namespace {

bool probeDriverPresent() { return probePortDriver(nullptr); }

constexpr std::array kTable{
    PortEngineRow{PortEngineKind::Wms, u"wms", true, &checkWmsAvailable, &wmsPortEngine, "Windows MIDI Services",
                  u""},
    PortEngineRow{PortEngineKind::PortDriver, u"", false, &probeDriverPresent, &driverPortEngine,
                  "VX Korvel driver", u""},
    PortEngineRow{PortEngineKind::VdVirtualMidi, u"vd", false, &loadVdVirtualMidi, &vdPortEngine,
                  "vdVirtualMIDI driver", u"https://www.tobias-erichsen.de/software/virtualmidi.html"},
};

}  // namespace

std::span<const PortEngineRow> portEngineTable() { return kTable; }

const PortEngineRow* portEngineRow(PortEngineKind kind) {
  for (const PortEngineRow& row : kTable) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

std::u16string_view portEngineDownloadAddress() {
  std::u16string_view address;
  for (const PortEngineRow& row : kTable) {
    if (!row.downloadAddress.empty()) address = row.downloadAddress;
  }
  return address;
}

}  // namespace korvel
