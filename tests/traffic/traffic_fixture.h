// A running engine on the test clock, served by the memory port engine,
// with ports opened the way the commands open them: enough to drive the
// message path and the statistics.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/text.h"
#include "platform/winmm.h"
#include "sim/engine_builder.h"
#include "sim/memory_port_engine.h"
#include "sim/sim_midi_devices.h"
#include "sim/test_clock.h"
#include "traffic/message_path.h"
#include "traffic/monitor_log.h"

namespace korvel {

using Bytes = std::vector<std::uint8_t>;

class TrafficTest : public ::testing::Test {
 protected:
  TrafficTest() {
    // The microsecond clock starts at 0 with the engine, and 0 means "no
    // clock tick seen yet".
    time.clock.advanceMs(1);
    built.start();
  }

  // A port the way the "add" command leaves it on a running engine: open
  // and live unless asked otherwise.
  std::shared_ptr<Engine::Port> makePort(std::int32_t id, bool live = true) {
    return built.addPort(u"Port " + asciiToUtf16(std::to_string(id)), live, id);
  }

  static void setFilters(Engine::Port& port, const Filters& filters) {
    std::lock_guard lock(port.lock);
    port.filters = filters;
    port.config.filters = filters;
    port.publishRoute();
  }

  static void setJoins(Engine::Port& port, const std::vector<std::shared_ptr<Engine::Port>>& targets) {
    auto list = std::make_shared<std::vector<std::weak_ptr<Engine::Port>>>();
    std::lock_guard lock(port.lock);
    port.config.joins.clear();
    for (const auto& t : targets) {
      list->push_back(t);
      port.config.joins.push_back(t->config.id);
    }
    port.joinTargets = std::move(list);
    port.publishRoute();
  }

  void feed(Engine::Port& port, const Bytes& bytes) {
    onPortData(engine, port, bytes.data(), static_cast<std::int32_t>(bytes.size()));
  }
  void feed(Engine::Port& port, const Bytes& bytes, int times) {
    for (int i = 0; i < times; ++i) feed(port, bytes);
  }

  std::vector<MonitorEntry> drain() { return drainMonitor(engine).entries; }

  sim::ScopedTestClock time{100000000};  // far enough from 0 to look back 20 minutes
  sim::SimMidiDevices devices;
  platform::ScopedFacility<platform::MidiDevices> devicesScope{devices};
  sim::EngineBuilder built;
  sim::MemoryPortEngine& portEngine = built.portEngine;
  Engine& engine = built.engine;
};

}  // namespace korvel
