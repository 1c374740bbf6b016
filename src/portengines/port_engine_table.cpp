#include "portengines/port_engine_table.h"

#include <array>

#include "portengines/driver/driver_port_engine.h"
#include "portengines/jack/jack_port_engine.h"
#include "portengines/vd/vd_port_engine.h"
#include "portengines/wms/wms_port_engine.h"

namespace korvel {

namespace {

bool probeDriverPresent() { return probePortDriver(nullptr); }

// The rows of the engines this build has, in the order the choice tries
// them. JACK's probe and engine are null in the Windows build, which so has
// no JACK row: "jack" asks for nothing there, as any unknown word does.
struct BuiltRows {
  std::array<PortEngineRow, 4> rows{};
  std::size_t count = 0;
};

const BuiltRows& builtRows() {
  static const BuiltRows built = [] {
    const std::array all{
        PortEngineRow{PortEngineKind::Wms, u"wms", true, &checkWmsAvailable, &wmsPortEngine,
                      "Windows MIDI Services", u"", u"Windows MIDI Services", u"", u""},
        PortEngineRow{PortEngineKind::PortDriver, u"", false, &probeDriverPresent, &driverPortEngine,
                      "VX Korvel driver", u"", u"Korvel port driver", u"", u""},
        PortEngineRow{PortEngineKind::VdVirtualMidi, u"vd", false, &loadVdVirtualMidi, &vdPortEngine,
                      "vdVirtualMIDI driver", u"https://www.tobias-erichsen.de/software/virtualmidi.html",
                      u"vdVirtualMIDI", u"", u""},
        PortEngineRow{PortEngineKind::Jack, u"jack", false, jackProbe(), jackEngine(), "JACK", u"", u"JACK",
                      u"The JACK server stopped.", u"The JACK server is running again."},
    };
    BuiltRows b;
    for (const PortEngineRow& row : all) {
      if (row.probe != nullptr && row.engine != nullptr) b.rows[b.count++] = row;
    }
    return b;
  }();
  return built;
}

}  // namespace

std::span<const PortEngineRow> portEngineTable() {
  const BuiltRows& built = builtRows();
  return std::span<const PortEngineRow>(built.rows.data(), built.count);
}

const PortEngineRow* portEngineRow(PortEngineKind kind) {
  for (const PortEngineRow& row : portEngineTable()) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

std::u16string_view portEngineDownloadAddress() {
  std::u16string_view address;
  for (const PortEngineRow& row : portEngineTable()) {
    if (!row.downloadAddress.empty()) address = row.downloadAddress;
  }
  return address;
}

}  // namespace korvel
