// An engine for tests that need one running with ports: served by a memory
// port engine as if the kind given (the port driver unless said otherwise)
// had been chosen, started on request, with ports added the way the "add"
// command adds them, so no test sets the engine's flags or builds port
// records by hand. Install the clock (and any MIDI devices) before it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "portengines/port_engine.h"
#include "sim/memory_port_engine.h"

namespace korvel::sim {

class EngineBuilder {
 public:
  explicit EngineBuilder(PortEngineKind kind = PortEngineKind::PortDriver) : scope_(kind, portEngine) {}

  // Starts the engine, failing the test when it does not start.
  EngineBuilder& start() {
    EXPECT_TRUE(engine.startEngine());
    return *this;
  }
  void stop() { engine.stopEngine(); }

  // Adds a port (open when the engine runs and it is enabled) with the id
  // asked for, and returns its record; fails the test when the add fails.
  std::shared_ptr<Engine::Port> addPort(std::u16string_view name, bool enabled = true, std::int32_t requestedId = 0) {
    std::u16string error;
    const std::int32_t id = engine.addPort(name, error, enabled, requestedId);
    EXPECT_EQ(error, u"") << "adding " << ::testing::PrintToString(std::u16string(name));
    EXPECT_TRUE(requestedId == 0 || id == requestedId) << "id " << requestedId << " was taken";
    return engine.findPort(id);
  }

  MemoryPortEngine portEngine;

 private:
  ScopedPortEngine scope_;

 public:
  // Last, so it stops (and closes its ports) while its port engine still
  // serves them.
  Engine engine;
};

}  // namespace korvel::sim
