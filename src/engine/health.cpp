#include "engine/engine.h"
#include "portengines/port_engine.h"

namespace korvel {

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
