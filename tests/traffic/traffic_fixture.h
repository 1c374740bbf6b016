// A port engine that records what it is asked to send, and an engine with
// ports built by hand on the test clock: enough to drive the message path
// and the statistics without the port lifecycle.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "portengines/port_engine.h"
#include "sim/test_clock.h"
#include "traffic/message_path.h"
#include "traffic/monitor_log.h"

namespace korvel::testing {

using Bytes = std::vector<std::uint8_t>;

class RecordingPortEngine final : public PortEngine {
 public:
  PortHandle create(const char16_t*, PortReceiveCallback, void*, std::uint32_t) override { return nullptr; }
  void close(PortHandle) override {}
  bool send(PortHandle handle, const std::uint8_t* data, std::uint32_t length) override {
    if (clock != nullptr && sendTakesUs != 0) clock->advanceUs(sendTakesUs);
    std::lock_guard lock(lock_);
    sent_.push_back({handle, Bytes(data, data + length)});
    return accept;
  }

  std::vector<Bytes> sentTo(PortHandle handle) {
    std::lock_guard lock(lock_);
    std::vector<Bytes> out;
    for (const auto& s : sent_) {
      if (s.handle == handle) out.push_back(s.bytes);
    }
    return out;
  }
  std::size_t sendCount() {
    std::lock_guard lock(lock_);
    return sent_.size();
  }

  bool accept = true;
  sim::TestClock* clock = nullptr;
  std::uint64_t sendTakesUs = 0;  // how far the clock moves during a send

 private:
  struct Sent {
    PortHandle handle;
    Bytes bytes;
  };
  std::mutex lock_;
  std::vector<Sent> sent_;
};

class TrafficTest : public ::testing::Test {
 protected:
  TrafficTest() {
    portEngine.clock = &time.clock;
    // The microsecond clock starts at 0 with the engine, and 0 means "no
    // clock tick seen yet".
    time.clock.advanceMs(1);
  }

  // Builds a port the way an open leaves it: in the table, with a handle
  // and link, live unless asked otherwise.
  std::shared_ptr<Engine::Port> makePort(std::int32_t id, bool live = true) {
    auto port = std::make_shared<Engine::Port>();
    port->config.id = id;
    port->config.name = u"Port " + std::u16string(1, static_cast<char16_t>(u'0' + id % 10));
    if (live) {
      port->handle = handleOf(id);
      port->link = std::make_unique<PortLink>(PortLink{&engine, port});
      port->live = true;
    }
    std::lock_guard lock(engine.tableLock);
    engine.ports.push_back(port);
    return port;
  }

  static PortHandle handleOf(std::int32_t id) { return reinterpret_cast<PortHandle>(static_cast<std::uintptr_t>(id) * 16); }

  static void setFilters(Engine::Port& port, const Filters& filters) {
    std::lock_guard lock(port.lock);
    port.filters = filters;
    port.config.filters = filters;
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
  }

  void feed(Engine::Port& port, const Bytes& bytes) {
    onPortData(engine, port, bytes.data(), static_cast<std::int32_t>(bytes.size()));
  }
  void feed(Engine::Port& port, const Bytes& bytes, int times) {
    for (int i = 0; i < times; ++i) feed(port, bytes);
  }

  std::vector<MonitorEntry> drain() { return drainMonitor(engine).entries; }

  sim::ScopedTestClock time{100000000};  // far enough from 0 to look back 20 minutes
  RecordingPortEngine portEngine;
  ScopedPortEngine engineScope{PortEngineKind::PortDriver, portEngine};
  Engine engine;
};

}  // namespace korvel::testing
