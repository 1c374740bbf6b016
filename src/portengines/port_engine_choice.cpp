/*
 * Picks the one port engine for the run by walking the engine table and keeping the first row
 * whose probe answers true. Both selectPortEngine overloads end in choose, which works under the
 * lock of the shared selection and publishes the kind it found. They differ in the probes asked:
 * the one-argument form follows probesOverride, which is null unless a ScopedPortEngineProbes is
 * alive, and the other takes its caller's array.
 */
#include "portengines/port_engine_choice.h"

#include <atomic>
#include <mutex>
#include <string>

#include "base/notices.h"
#include "platform/env.h"
#include "platform/text.h"

namespace korvel {

namespace {

std::atomic<const PortEngineProbes*> probesOverride{nullptr};

// The row a KORVEL_ENGINE value names, or null.
const PortEngineRow* rowNamed(std::u16string_view value) {
  // An empty value gives null just as an unknown word does, so choose checks for emptiness itself
  // before it posts the notice.
  if (value.empty()) return nullptr;
  for (const PortEngineRow& row : portEngineTable()) {
    if (!row.overrideWord.empty() && compareNoCase(value, row.overrideWord) == 0) return &row;
  }
  return nullptr;
}

// Once an array is given, a null entry in it stays null and choose passes over that engine; it
// does not fall back to the row's real probe.
PortEngineProbe probeOf(const PortEngineRow& row, const PortEngineProbes* probes) {
  if (probes == nullptr) return row.probe;
  const auto kind = static_cast<std::size_t>(row.kind);
  return kind < probes->size() ? (*probes)[kind] : row.probe;
}

bool choose(std::u16string_view variableName, const PortEngineProbes* probes) {
  auto& sel = portEngineSelection();
  // Held while the probes run, so a second caller waits for the first choice and then returns its
  // result without probing again.
  std::lock_guard guard(sel.lock);
  if (sel.selected) return sel.kind != PortEngineKind::None;

  const std::u16string value = platform::facility<platform::Environment>().get(variableName).value_or(std::u16string());
  const PortEngineRow* named = rowNamed(value);
  if (!value.empty() && named == nullptr) postNotice(u"error", unknownEngineWordText(value));

  PortEngineKind kind = PortEngineKind::None;
  for (const PortEngineRow& row : portEngineTable()) {
    // A known word leaves only its own row, so "vd" never falls back to another engine. With no
    // value every row is tried. An unknown word such as "abc" drops the rows marked
    // skippedForOtherValues, here wms, and tries the rest.
    if (named != nullptr ? &row != named : !value.empty() && row.skippedForOtherValues) continue;
    const PortEngineProbe probe = probeOf(row, probes);
    if (probe != nullptr && probe()) {
      kind = row.kind;
      break;
    }
  }
  sel.kind = kind;
  // Finding nothing leaves selected false, so the next call reads the variable again and repeats
  // the probes.
  sel.selected = kind != PortEngineKind::None;
  publishPortEngineKind(kind);
  return sel.selected;
}

}  // namespace

std::u16string unknownEngineWordText(std::u16string_view value) {
  std::u16string words;
  for (const PortEngineRow& row : portEngineTable()) {
    if (row.overrideWord.empty()) continue;
    if (!words.empty()) words += u", ";
    words += row.overrideWord;
  }
  return u"KORVEL_ENGINE \"" + std::u16string(value) + u"\" names no port engine; the words are " + words + u".";
}

const PortEngineProbes& realPortEngineProbes() {
  // Filled once, from the table in force at the first call; a table swapped in later does not
  // change it. Kinds without a row keep a null probe.
  static const PortEngineProbes probes = [] {
    PortEngineProbes table{};
    for (const PortEngineRow& row : portEngineTable()) {
      const auto kind = static_cast<std::size_t>(row.kind);
      if (kind < table.size()) table[kind] = row.probe;
    }
    return table;
  }();
  return probes;
}

// Keeps the address of the array, not a copy, so the array must outlive this object. Nested
// objects have to end in reverse order, because each puts back the pointer it found.
ScopedPortEngineProbes::ScopedPortEngineProbes(const PortEngineProbes& probes)
    : previous_(probesOverride.exchange(&probes)) {}

ScopedPortEngineProbes::~ScopedPortEngineProbes() { probesOverride.store(previous_); }

bool selectPortEngine(std::u16string_view variableName) { return choose(variableName, probesOverride.load()); }

bool selectPortEngine(std::u16string_view variableName, const PortEngineProbes& probes) {
  return choose(variableName, &probes);
}

}  // namespace korvel
