#include "engine/engine_start.h"

#include <atomic>
#include <mutex>

#include "engine/engine.h"
#include "engine/trace.h"
#include "platform/env.h"
#include "platform/text.h"
#include "portengines/port_engine.h"
#include "traffic/watched_inputs.h"

namespace korvel {

namespace {

bool realWms() { return checkWmsAvailable(); }
bool realDriver() { return probePortDriver(nullptr); }
bool realVd() { return loadVdVirtualMidi(); }
bool realJack() { return probeJack(); }

const PortEngineProbes kRealProbes{&realWms, &realDriver, &realVd,
                                   jackPortEngine() != nullptr ? &realJack : nullptr};

std::atomic<const PortEngineProbes*> probesOverride{nullptr};

}  // namespace

const PortEngineProbes& realPortEngineProbes() { return kRealProbes; }

ScopedPortEngineProbes::ScopedPortEngineProbes(const PortEngineProbes& probes)
    : previous_(probesOverride.exchange(&probes)) {}

ScopedPortEngineProbes::~ScopedPortEngineProbes() { probesOverride.store(previous_); }

bool selectPortEngine(std::u16string_view variableName) {
  const PortEngineProbes* probes = probesOverride.load();
  return selectPortEngine(variableName, probes != nullptr ? *probes : kRealProbes);
}

bool selectPortEngine(std::u16string_view variableName, const PortEngineProbes& probes) {
  auto& sel = portEngineSelection();
  std::lock_guard guard(sel.lock);
  if (sel.selected) return sel.kind != PortEngineKind::None;

  // An eight-unit buffer: a value that does not fit counts as not set.
  const std::u16string value = platform::envFitting(variableName, 8).value_or(std::u16string());
  const bool onlyWms = compareNoCase(value, u"wms") == 0;
  const bool onlyVd = compareNoCase(value, u"vd") == 0;
  const bool onlyJack = compareNoCase(value, u"jack") == 0;
  auto jackAnswers = [&] { return probes.jackServerAnswers != nullptr && probes.jackServerAnswers(); };

  PortEngineKind kind = PortEngineKind::None;
  if (onlyJack) {
    if (jackAnswers()) kind = PortEngineKind::Jack;
  } else if ((value.empty() || onlyWms) && probes.wmsAvailable()) {
    kind = PortEngineKind::Wms;
  } else if (!onlyWms) {
    if (!onlyVd && probes.portDriverPresent()) {
      kind = PortEngineKind::PortDriver;
    } else if (probes.vdVirtualMidiLoads()) {
      kind = PortEngineKind::VdVirtualMidi;
    } else if (!onlyVd && jackAnswers()) {
      kind = PortEngineKind::Jack;
    }
  }
  sel.kind = kind;
  sel.selected = kind != PortEngineKind::None;
  publishPortEngineKind(kind);
  return sel.selected;
}

bool Engine::startEngine() {
  std::lock_guard op(opLock);
  if (running.load()) return true;
  {
    std::lock_guard table(tableLock);
    sdkUrl = std::u16string(kDefaultSdkUrl);
  }
  if (!selectPortEngine(u"KORVEL_ENGINE")) {
    std::lock_guard table(tableLock);
    startError = std::u16string(jackPortEngine() != nullptr ? kNoJackServerText : kNoPortDriverText);
    return false;
  }
  {
    std::lock_guard table(tableLock);
    startError.clear();
  }
  running.store(true);
  switch (currentPortEngine()) {
    case PortEngineKind::Wms: traceLine("start: Windows MIDI Services"); break;
    case PortEngineKind::PortDriver: traceLine("start: VX Korvel driver"); break;
    case PortEngineKind::Jack: traceLine("start: JACK"); break;
    default: traceLine("start: vdVirtualMIDI driver"); break;
  }
  for (const auto& port : snapshotPorts()) {
    bool enabled;
    {
      std::lock_guard guard(port->lock);
      enabled = port->config.enabled;
    }
    if (enabled) openPort(port);
  }
  return true;
}

void Engine::stopEngine() {
  std::lock_guard op(opLock);
  if (!running.load()) return;
  for (const auto& port : snapshotPorts()) closePort(port);
  std::vector<std::shared_ptr<Device>> watched;
  {
    std::lock_guard table(tableLock);
    watched = devices;
  }
  for (const auto& device : watched) unwatchDevice(*this, device);
  running.store(false);
}

}  // namespace korvel
