#include "engine/engine.h"

namespace korvel {

void Engine::reopenLost() {
  std::lock_guard op(opLock);
  // Not running: the request waits for a start, so the flag stays.
  if (!running.load()) return;
  reopenPending.store(false);
  for (const auto& port : snapshotPorts()) {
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
}

}  // namespace korvel
