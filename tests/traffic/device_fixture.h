// A running engine, a hand-moved clock and simulated WinMM devices, for the
// device list and the watched inputs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "sim/engine_builder.h"
#include "sim/sim_midi_devices.h"
#include "sim/test_clock.h"
#include "traffic/device_list.h"

namespace korvel {

class DeviceFixture : public ::testing::Test {
 protected:
  DeviceFixture() { built.start(); }

  // A port in the table that is not open, so no device of its name stands
  // in its way.
  std::shared_ptr<Engine::Port> addPortRecord(std::u16string name) { return built.addPort(name, false); }

  std::shared_ptr<Engine::Device> deviceByKey(const std::u16string& key) {
    std::lock_guard lock(engine.tableLock);
    for (const auto& d : engine.devices) {
      if (d->key == key) return d;
    }
    return nullptr;
  }

  std::vector<std::u16string> keys() {
    std::vector<std::u16string> out;
    std::lock_guard lock(engine.tableLock);
    for (const auto& d : engine.devices) out.push_back(d->key);
    return out;
  }

  sim::ScopedTestClock clock;
  sim::SimMidiDevices midi;
  platform::ScopedFacility<platform::MidiDevices> midiScope{midi};
  sim::EngineBuilder built;
  Engine& engine = built.engine;
};

}  // namespace korvel
