// The health watch: the busy marker of the worker's blocking calls, the
// health it gives, and the automatic reopen of lost ports.
#include "base/notices.h"
#include "base/request_flags.h"
#include "engine/engine.h"
#include "platform/clock.h"
#include "portengines/port_engine.h"
#include "portengines/port_engine_table.h"

namespace korvel {

Health Engine::health() {
  Health h;
  const std::uint64_t now = platform::tickMs();
  {
    std::lock_guard lock(busyLock);
    if (busySince != 0) {
      h.busyMs = busySince > now ? 0 : now - busySince;
      h.busyWith = busyWith;
    }
  }
  h.answering = h.busyMs < kNotAnsweringMs;
  return h;
}

std::u16string busyText(std::u16string_view step, std::u16string_view name) {
  std::u16string text(step);
  text += u" \u201C";
  text += name;
  text += u"\u201D";
  return text;
}

BusyScope::BusyScope(Engine& engine, std::u16string text) : engine_(engine) {
  std::lock_guard lock(engine_.busyLock);
  previousSince_ = engine_.busySince;
  previousWith_ = std::move(engine_.busyWith);
  engine_.busySince = platform::tickMs();
  engine_.busyWith = std::move(text);
}

BusyScope::~BusyScope() {
  std::lock_guard lock(engine_.busyLock);
  // An enclosing operation resumes; its time is counted afresh.
  engine_.busySince = previousSince_ != 0 ? platform::tickMs() : 0;
  engine_.busyWith = std::move(previousWith_);
}

namespace {

// The notices' texts, which promise the ports only where they do come back.
std::u16string stoppedText(bool autoReopen) {
  const PortEngineRow* row = portEngineRow(currentPortEngine());
  std::u16string text(row != nullptr ? row->stoppedText : std::u16string_view());
  if (autoReopen) text += u" Korvel's ports come back when it runs again.";
  return text;
}

std::u16string backText(bool autoReopen) {
  const PortEngineRow* row = portEngineRow(currentPortEngine());
  std::u16string text(row != nullptr ? row->backText : std::u16string_view());
  if (autoReopen) text += u" Korvel's ports are back.";
  return text;
}

}  // namespace

EngineState Engine::state() {
  if (!running.load()) return {false, getStartError()};
  if (portEngineStopped.load()) return {false, stoppedText(liveAutoReopen.load())};
  return {true, {}};
}

void Engine::followPortEngine() {
  if (!running.load()) {
    portEngineStopped.store(false);
    return;
  }
  const bool serves = portEngineServing();
  if (!portEngineStopped.load()) {
    if (serves) return;
    portEngineStopped.store(true);
    postNotice(u"error", stoppedText(liveAutoReopen.load()));
    return;
  }
  // Running again only once the reopen has had the lost ports back.
  if (!serves || reopenPending.load() || reopenQueued.load()) return;
  portEngineStopped.store(false);
  postNotice(u"info", backText(liveAutoReopen.load()));
}

bool Engine::reopenLost() {
  std::lock_guard op(opLock);
  // Not running: the request waits for a start, so the flag stays.
  if (!running.load()) return true;
  reopenPending.store(false);
  // An engine that will serve again (JACK until a server answers) would
  // refuse every open now; with automatic reopen on, lost ports are closed
  // and stay lost, and the request stays, until it serves.
  const bool wait = liveAutoReopen.load() && !portEngineServing();
  bool waiting = false;
  bool changed = false;
  for (const auto& port : snapshotPorts()) {
    if (wait) {
      if (!port->lost.load()) continue;
      if (port->live.load()) changed = true;
      closePort(port);
      waiting = true;
      continue;
    }
    if (!port->lost.exchange(false)) continue;
    closePort(port);
    // The old handle may have reported itself gone again before the close
    // took it; this reopen answers that report too, and the fresh port must
    // not be torn down for it by the next reopen.
    port->lost.store(false);
    bool enabled;
    {
      std::lock_guard guard(port->lock);
      enabled = port->config.enabled;
    }
    if (enabled) openPort(port);
  }
  if (waiting) reopenPending.store(true);
  return !waiting || changed;
}

}  // namespace korvel
