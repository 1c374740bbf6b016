// Every port engine Korvel knows, listed once. The choice at start (the
// KORVEL_ENGINE override and the order tried), the dispatch, the start's
// trace line and its error when no engine starts, the texts of a port's
// failed open, the download the page offers and the "restartService"
// command all come from this table; a new engine is a folder under
// portengines/ and one row here.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shellexec.h"
#include "portengines/port_engine.h"

namespace korvel {

// Whether an engine can serve this run; may be slow (it loads libraries,
// asks drivers and services).
using PortEngineProbe = bool (*)();

struct PortEngineRow {
  PortEngineKind kind = PortEngineKind::None;
  // The KORVEL_ENGINE value (compared ignoring case) that asks for this
  // engine alone; empty when no value does.
  std::u16string_view overrideWord = {};
  // A KORVEL_ENGINE value that names no engine leaves this one out.
  bool skippedForOtherValues = false;
  // `<name>Probe` and `<name>Engine` of the engine's folder.
  PortEngineProbe probe = nullptr;
  PortEngine& (*engine)() = nullptr;
  // Named in the trace line "start: NAME".
  std::string_view traceName = {};
  // The name the page and the status file give the engine.
  std::u16string_view displayName = {};
  // Why no engine could start, in a build where this engine is the one to
  // ask the user for: the last row that has a text gives it.
  std::u16string_view noEngineText = {};
  // What a failed create's code means; engines whose codes are Windows'
  // keep portErrorText.
  std::u16string (*errorText)(std::uint32_t code, std::u16string_view name) = &portErrorText;
  // The page from which the user can install the engine, and the label of
  // the page's button to it; empty when Korvel brings the engine along. The
  // page offers the last row that has one.
  std::u16string_view sdkUrl = {};
  std::u16string_view sdkLabel = {};
  // The "restartService" command: restarts the service the engine runs on
  // and sets `reopenPending` once it was asked to; null for an engine with
  // no service of its own.
  void (*restartService)(std::atomic<bool>& reopenPending, platform::WindowHandle owner) = nullptr;
  // What the notices say when the engine stops serving after a start (the
  // JACK server went away) and when it serves again; empty for an engine
  // that serves for as long as it runs.
  std::u16string_view stoppedText = {};
  std::u16string_view backText = {};
};

// In the order the choice tries them.
std::span<const PortEngineRow> portEngineTable();
// The row of a kind; null for None and for a value no row has.
const PortEngineRow* portEngineRow(PortEngineKind kind);

// The start's error when no engine could start.
std::u16string_view noPortEngineText();
// The download the page offers when no engine could be started; null when
// no engine has one.
const PortEngineRow* portEngineSdkRow();
// The text for a failed create of the selected engine.
std::u16string portEngineErrorText(std::uint32_t code, std::u16string_view name);
// The "restartService" command: the restart of the first row that has
// one; false when none has.
bool restartPortEngineService(std::atomic<bool>& reopenPending, platform::WindowHandle owner);

// For tests: the table is these rows for the life of the object (a test
// adds an engine of its own this way); the previous table comes back after.
class ScopedPortEngineTable {
 public:
  explicit ScopedPortEngineTable(std::vector<PortEngineRow> rows);
  ~ScopedPortEngineTable();
  ScopedPortEngineTable(const ScopedPortEngineTable&) = delete;
  ScopedPortEngineTable& operator=(const ScopedPortEngineTable&) = delete;

 private:
  std::vector<PortEngineRow> rows_;
  const std::vector<PortEngineRow>* previous_;
};

}  // namespace korvel
