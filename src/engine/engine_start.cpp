// Starting and stopping the engine: the port engine is chosen, then every
// enabled port opens; a stop closes every port and watched input, then lets
// the port engine go.
#include <mutex>
#include <string>

#include "engine/engine.h"
#include "engine/trace.h"
#include "portengines/port_engine.h"
#include "portengines/port_engine_choice.h"
#include "portengines/port_engine_table.h"
#include "traffic/watched_inputs.h"

namespace korvel {

bool Engine::startEngine() {
  std::lock_guard op(opLock);
  if (running.load()) return true;
  {
    std::lock_guard table(tableLock);
    const PortEngineRow* offered = portEngineSdkRow();
    sdkUrl = offered != nullptr ? std::u16string(offered->sdkUrl) : std::u16string();
    sdkLabel = offered != nullptr ? std::u16string(offered->sdkLabel) : std::u16string();
  }
  if (!selectPortEngine(u"KORVEL_ENGINE")) {
    std::lock_guard table(tableLock);
    startError = std::u16string(noPortEngineText());
    return false;
  }
  {
    std::lock_guard table(tableLock);
    startError.clear();
  }
  running.store(true);
  if (const PortEngineRow* row = portEngineRow(currentPortEngine())) {
    traceLine(std::string("start: ").append(row->traceName));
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
  // All ports at once first, where the engine can (one request to the
  // server rather than one per port).
  releasePortEngine();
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
