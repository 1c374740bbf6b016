#include "portengines/port_engine_choice.h"

#include <atomic>
#include <mutex>
#include <string>

#include "platform/env.h"
#include "platform/text.h"

namespace korvel {

namespace {

std::atomic<const PortEngineProbes*> probesOverride{nullptr};

// The row a KORVEL_ENGINE value names, or null.
const PortEngineRow* rowNamed(std::u16string_view value) {
  if (value.empty()) return nullptr;
  for (const PortEngineRow& row : portEngineTable()) {
    if (!row.overrideWord.empty() && compareNoCase(value, row.overrideWord) == 0) return &row;
  }
  return nullptr;
}

}  // namespace

const PortEngineProbes& realPortEngineProbes() {
  static const PortEngineProbes probes = [] {
    PortEngineProbes table{};
    for (const PortEngineRow& row : portEngineTable()) table[static_cast<int>(row.kind)] = row.probe;
    return table;
  }();
  return probes;
}

ScopedPortEngineProbes::ScopedPortEngineProbes(const PortEngineProbes& probes)
    : previous_(probesOverride.exchange(&probes)) {}

ScopedPortEngineProbes::~ScopedPortEngineProbes() { probesOverride.store(previous_); }

bool selectPortEngine(std::u16string_view variableName) {
  const PortEngineProbes* probes = probesOverride.load();
  return selectPortEngine(variableName, probes != nullptr ? *probes : realPortEngineProbes());
}

bool selectPortEngine(std::u16string_view variableName, const PortEngineProbes& probes) {
  auto& sel = portEngineSelection();
  std::lock_guard guard(sel.lock);
  if (sel.selected) return sel.kind != PortEngineKind::None;

  // An eight-unit buffer: a value that does not fit counts as not set.
  const std::u16string value = platform::envFitting(variableName, 8).value_or(std::u16string());
  const PortEngineRow* named = rowNamed(value);

  PortEngineKind kind = PortEngineKind::None;
  for (const PortEngineRow& row : portEngineTable()) {
    if (named != nullptr ? &row != named : !value.empty() && row.skippedForOtherValues) continue;
    const PortEngineProbe probe = probes[static_cast<int>(row.kind)];
    if (probe != nullptr && probe()) {
      kind = row.kind;
      break;
    }
  }
  sel.kind = kind;
  sel.selected = kind != PortEngineKind::None;
  publishPortEngineKind(kind);
  return sel.selected;
}

}  // namespace korvel
