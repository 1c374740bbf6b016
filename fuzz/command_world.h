// What the command targets run against: one engine and worker kept across
// inputs, ports that open in memory, the simulated shell, files in memory and
// the test clock; and the checks made after each input, that the tick, the
// hello, every posted page text and every notice parse as JSON.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <future>
#include <string>

#include <nlohmann/json.hpp>

#include "base/notices.h"
#include "base/request_flags.h"
#include "bridge/command_dispatch.h"
#include "bridge/hello_message.h"
#include "bridge/shell_host.h"
#include "engine/engine.h"
#include "engine/engine_worker.h"
#include "platform/text.h"
#include "portengines/port_engine.h"
#include "sim/memory_file_system.h"
#include "sim/sim_shell.h"
#include "sim/test_clock.h"
#include "traffic/tick_message.h"

namespace korvel::fuzz {

// Must parse as JSON; an object when `object` is set.
inline void requireJson(const std::u16string& text, bool object) {
  const nlohmann::json parsed = nlohmann::json::parse(utf16ToUtf8(text), nullptr, false);
  if (parsed.is_discarded()) std::abort();
  if (object && !parsed.is_object()) std::abort();
}

class CheckingHost final : public ShellHost {
 public:
  bool pageExists() override { return page; }
  void postToPage(const std::u16string& json) override {
    if (!page) std::abort();
    requireJson(json, true);
  }
  bool windowVisible() override { return true; }
  void destroyMainWindow() override {}
  platform::WindowHandle ownerWindow() override { return reinterpret_cast<platform::WindowHandle>(0x1234); }
  void setAutostart(bool) override {}
  void setTrayTip(const std::u16string&) override {}

  bool page = true;
};

// Ports exist only as numbers; sends are checked for their bounds only.
class MemoryPortEngine final : public PortEngine {
 public:
  PortHandle create(const char16_t* name, PortReceiveCallback, void*, std::uint32_t) override {
    if (name == nullptr) std::abort();
    return reinterpret_cast<PortHandle>(++created);
  }
  void close(PortHandle handle) override {
    if (handle == nullptr) std::abort();
  }
  bool send(PortHandle handle, const std::uint8_t* data, std::uint32_t length) override {
    if (handle == nullptr || data == nullptr || length == 0) std::abort();
    volatile std::uint8_t last = data[length - 1];
    (void)last;
    return true;
  }
  std::uintptr_t created = 0;
};

struct World {
  // Started, so ports open as they are added.
  World() : scope(PortEngineKind::PortDriver, portEngine) { engine.running = true; }

  CommandContext context() { return CommandContext{engine, worker, host}; }

  // Waits for every job posted so far.
  void flush() {
    std::promise<void> done;
    worker.post([&done] { done.set_value(); });
    done.get_future().wait();
  }

  // Runs the checks, and keeps the next input's work bounded.
  void afterInput() {
    flush();
    requireJson(buildTick(engine), true);
    requireJson(buildHello(engine), true);
    for (const std::u16string& notice : notices().drain()) requireJson(notice, true);
    if (engine.portConfigs().size() > 50) {
      for (const PortConfig& config : engine.portConfigs()) {
        worker.post([this, id = config.id] { (void)engine.removePort(id); });
      }
      flush();
    }
    quitting = false;
  }

  sim::ScopedTestClock clock;
  sim::ScopedMemoryFiles files;
  sim::SimShell shell;
  MemoryPortEngine portEngine;
  ScopedPortEngine scope;
  CheckingHost host;
  Engine engine;
  EngineWorker worker;
};

}  // namespace korvel::fuzz
