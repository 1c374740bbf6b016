// An engine marked running, a hand-moved clock and simulated WinMM devices,
// for the device list and the watched inputs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "sim/sim_midi_devices.h"
#include "sim/test_clock.h"
#include "traffic/device_list.h"

namespace korvel::testing_support {

class DeviceFixture : public ::testing::Test {
 protected:
  DeviceFixture() { engine.running = true; }

  // A port record in the table, as the port lifecycle would leave it.
  std::shared_ptr<Engine::Port> addPortRecord(std::u16string name) {
    auto port = std::make_shared<Engine::Port>();
    port->config.id = engine.nextId++;
    port->config.name = std::move(name);
    std::lock_guard lock(engine.tableLock);
    engine.ports.push_back(port);
    return port;
  }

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
  Engine engine;
};

}  // namespace korvel::testing_support
