// An engine on the test clock, served by the test port engine as if the
// port driver had been chosen, with MIDI device names the test sets and an
// environment without variables.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/engine.h"
#include "portengines/port_engine.h"
#include "sim/memory_port_engine.h"
#include "sim/sim_environment.h"
#include "sim/sim_midi_devices.h"
#include "sim/test_clock.h"

namespace korvel {

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() : devicesScope(devices), portEngineScope(PortEngineKind::PortDriver, portEngine) {}

  std::int32_t add(const std::u16string& name, bool enabled = true, std::int32_t requestedId = 0) {
    std::u16string err;
    const std::int32_t id = engine->addPort(name, err, enabled, requestedId);
    EXPECT_EQ(err, u"") << "adding " << ::testing::PrintToString(name);
    return id;
  }
  std::u16string errorOf(std::int32_t id) {
    auto port = engine->findPort(id);
    std::lock_guard guard(port->lock);
    return port->error;
  }
  bool live(std::int32_t id) { return engine->findPort(id)->live.load(); }
  std::u16string nameOf(std::int32_t id) {
    auto port = engine->findPort(id);
    std::lock_guard guard(port->lock);
    return port->config.name;
  }

  sim::ScopedTestClock time;
  sim::ScopedEnvironment env;
  sim::SimMidiDevices devices;
  platform::ScopedFacility<platform::MidiDevices> devicesScope;
  sim::MemoryPortEngine portEngine;
  ScopedPortEngine portEngineScope;
  // Last, so it stops (and closes its ports) while the port engine is still there.
  std::unique_ptr<Engine> engine = std::make_unique<Engine>();
};

}  // namespace korvel
