// Every port engine Korvel knows, listed once. The choice at start (the
// KORVEL_ENGINE override and the order tried), the dispatch, the start's
// trace line and the download address the page offers all come from this
// table; a new engine is a folder under portengines/ and one row here.
#pragma once

#include <span>
#include <string_view>

#include "portengines/port_engine.h"

namespace korvel {

// Whether an engine can serve this run; may be slow (it loads libraries,
// asks drivers and services).
using PortEngineProbe = bool (*)();

struct PortEngineRow {
  PortEngineKind kind;
  // The KORVEL_ENGINE value (compared ignoring case) that asks for this
  // engine alone; empty when no value does.
  std::u16string_view overrideWord;
  // A KORVEL_ENGINE value that names no engine leaves this one out.
  bool skippedForOtherValues;
  PortEngineProbe probe;
  PortEngine& (*engine)();
  // Named in the trace line "start: NAME".
  std::string_view traceName;
  // The page from which the user can install the engine; empty when Korvel
  // brings it along.
  std::u16string_view downloadAddress;
  // The name the page and the status file give the engine.
  std::u16string_view displayName;
  // What the notices say when the engine stops serving after a start (the
  // JACK server went away) and when it serves again; empty for an engine
  // that serves for as long as it runs.
  std::u16string_view stoppedText;
  std::u16string_view backText;
};

// In the order the choice tries them.
std::span<const PortEngineRow> portEngineTable();
// The row of a kind; null for None and for a value no row has.
const PortEngineRow* portEngineRow(PortEngineKind kind);
// The address the page offers when no engine could be started: that of the
// last engine tried which the user can install.
std::u16string_view portEngineDownloadAddress();

}  // namespace korvel
