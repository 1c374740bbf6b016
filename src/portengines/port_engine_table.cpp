/*
 * Holds the engine rows and answers every question about them by walking portEngineTable, which
 * yields the override's rows if one is set and the build's own rows otherwise. Row order carries
 * meaning: the choice and the service restart take the first row that fits, while the no-engine
 * text and the download take the last. Moving a row can therefore change which engine starts and
 * also what the user is told.
 */
#include "portengines/port_engine_table.h"

#include <algorithm>
#include <array>

#include "portengines/driver/driver_port_engine.h"
#include "portengines/jack/jack_port_engine.h"
#include "portengines/vd/vd_port_engine.h"
#include "portengines/wms/service_restart.h"
#include "portengines/wms/wms_port_engine.h"

namespace korvel {

namespace {

// Every engine, in the order the choice tries them.
constexpr auto kRows = std::to_array<PortEngineRow>({
    {.kind = PortEngineKind::Wms,
     .overrideWord = u"wms",
     .skippedForOtherValues = true,
     .probe = &wmsProbe,
     .engine = &wmsEngine,
     .traceName = "Windows MIDI Services",
     .displayName = u"Windows MIDI Services",
     .restartService = &restartMidiService},
    {.kind = PortEngineKind::PortDriver,
     .probe = &driverProbe,
     .engine = &driverEngine,
     .traceName = "VX Korvel driver",
     .displayName = u"Korvel port driver",
     .noEngineText = kNoPortDriverText},
    {.kind = PortEngineKind::VdVirtualMidi,
     .overrideWord = u"vd",
     .probe = &vdProbe,
     .engine = &vdEngine,
     .traceName = "vdVirtualMIDI driver",
     .displayName = u"vdVirtualMIDI",
     .sdkUrl = u"https://www.tobias-erichsen.de/software/virtualmidi.html",
     .sdkLabel = u"Get the vdVirtualMIDI driver"},
    {.kind = PortEngineKind::Jack,
     .overrideWord = u"jack",
     .probe = &jackProbe,
     .engine = &jackEngine,
     .traceName = "JACK",
     .displayName = u"JACK",
     .noEngineText = kNoJackServerText,
     .errorText = &jackErrorText,
     // Where JACK is the engine, the Windows driver's download helps no
     // one: the page offers JACK's own instead.
     .sdkUrl = u"https://jackaudio.org/downloads/",
     .sdkLabel = u"Get the JACK server",
     .stoppedText = u"The JACK server stopped.",
     .backText = u"The JACK server is running again."},
});

// Checked at compile time because callers use these members without a null test. The upper bound
// also keeps each kind a valid index into the probe array. A row that leaves out errorText passes,
// since the member defaults to portErrorText.
static_assert(std::ranges::all_of(kRows,
                                  [](const PortEngineRow& row) {
                                    const int kind = static_cast<int>(row.kind);
                                    return kind > 0 && kind < kPortEngineKindCount && row.probe != nullptr &&
                                           row.engine != nullptr && row.errorText != nullptr;
                                  }),
              "every row has a kind below kPortEngineKindCount, a probe, an engine and its error texts");

// The rows of the engines this build has. The Windows build has no JACK,
// so "jack" asks for nothing there, as any unknown word does.
const std::vector<PortEngineRow>& builtRows() {
  // Built at the first call and then left unchanged, so pointers and spans into these rows stay
  // valid afterwards.
  static const std::vector<PortEngineRow> rows = [] {
    std::vector<PortEngineRow> built;
    for (const PortEngineRow& row : kRows) {
      if (row.kind != PortEngineKind::Jack || kJackInBuild) built.push_back(row);
    }
    return built;
  }();
  return rows;
}

std::atomic<const std::vector<PortEngineRow>*> tableOverride{nullptr};

}  // namespace

// The span only views the rows. While an override is set it points into that object's vector, so
// neither the span nor a row pointer taken from it may be kept beyond the override's life.
std::span<const PortEngineRow> portEngineTable() {
  // Pairs with the exchange in ScopedPortEngineTable, so a thread that sees the new pointer also
  // sees the finished rows.
  const std::vector<PortEngineRow>* rows = tableOverride.load(std::memory_order_acquire);
  return rows != nullptr ? *rows : builtRows();
}

const PortEngineRow* portEngineRow(PortEngineKind kind) {
  for (const PortEngineRow& row : portEngineTable()) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

// Later rows overwrite earlier ones. In a build with JACK its text replaces the port driver's;
// without JACK the port driver's text remains. The result is empty when no row has one.
std::u16string_view noPortEngineText() {
  std::u16string_view text;
  for (const PortEngineRow& row : portEngineTable()) {
    if (!row.noEngineText.empty()) text = row.noEngineText;
  }
  return text;
}

// The last row with a URL wins here too: JACK's where it is built in, otherwise the one for
// vdVirtualMIDI.
const PortEngineRow* portEngineSdkRow() {
  const PortEngineRow* offered = nullptr;
  for (const PortEngineRow& row : portEngineTable()) {
    if (!row.sdkUrl.empty()) offered = &row;
  }
  return offered;
}

std::u16string portEngineErrorText(std::uint32_t code, std::u16string_view name) {
  const PortEngineRow* row = portEngineRow(currentPortEngine());
  // With no engine selected there is no row to ask, and the general port error text is used.
  return row != nullptr ? row->errorText(code, name) : portErrorText(code, name);
}

// True means that a row's restart function was called, not that the service came back; the
// function reports nothing here. The selected engine plays no part in which row is used.
bool restartPortEngineService(std::atomic<bool>& reopenPending, platform::WindowHandle owner) {
  for (const PortEngineRow& row : portEngineTable()) {
    if (row.restartService != nullptr) {
      row.restartService(reopenPending, owner);
      return true;
    }
  }
  return false;
}

// Relies on rows_ being declared before previous_: the vector is filled before its address is
// published. That address is also why the object can't be copied.
ScopedPortEngineTable::ScopedPortEngineTable(std::vector<PortEngineRow> rows)
    : rows_(std::move(rows)), previous_(tableOverride.exchange(&rows_, std::memory_order_acq_rel)) {}

// The old pointer goes back before rows_ is destroyed. Overrides that overlap must end in reverse
// order, or a pointer to a dead vector would be restored.
ScopedPortEngineTable::~ScopedPortEngineTable() { tableOverride.store(previous_, std::memory_order_release); }

}  // namespace korvel
