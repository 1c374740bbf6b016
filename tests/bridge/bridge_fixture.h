// What the command dispatch, the command file and the periodic work are
// tested against: a fresh engine and worker, a host that records what it is
// asked, the simulated shell, files in memory and the test clock. The process-wide flags they touch start from their
// initial values.
#pragma once

#include <algorithm>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/notices.h"
#include "bridge/command_dispatch.h"
#include "bridge/shell_host.h"
#include "engine/engine.h"
#include "engine/engine_worker.h"
#include "platform/shellexec.h"
#include "sim/memory_file_system.h"
#include "sim/sim_shell.h"
#include "sim/test_clock.h"

namespace korvel {

class RecordingHost final : public ShellHost {
 public:
  bool pageExists() override { return page; }
  void postToPage(const std::u16string& json) override { posted.push_back(json); }
  bool windowVisible() override { return visible; }
  void destroyMainWindow() override { ++destroyed; }
  platform::WindowHandle ownerWindow() override { return owner; }
  void setAutostart(bool on) override { autostart.push_back(on); }
  void setTrayTip(const std::u16string& tip) override { tips.push_back(tip); }

  bool page = true;
  bool visible = true;
  platform::WindowHandle owner = reinterpret_cast<platform::WindowHandle>(0x1234);
  std::vector<std::u16string> posted;
  int destroyed = 0;
  std::vector<bool> autostart;
  std::vector<std::u16string> tips;
};

// Resets the process-wide state the bridge reads and writes.
void resetBridgeState();

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest();
  ~BridgeTest() override;

  CommandContext context() { return CommandContext{engine, worker, host}; }
  void send(std::u16string_view text) { handleCommand(context(), text); }
  // Waits until every job posted so far has run.
  void flush();
  std::int32_t addPort(std::u16string_view name);
  std::vector<std::u16string> drainNotices() { return notices().drain(); }
  // What the shell was asked to open since the given count of opens.
  std::vector<std::u16string> opensSince(std::size_t count) {
    const auto opens = shell.record().opens;
    return {opens.begin() + static_cast<std::ptrdiff_t>(std::min(count, opens.size())), opens.end()};
  }

  sim::ScopedTestClock clock;
  sim::ScopedMemoryFiles files;
  sim::SimShell shell;
  RecordingHost host;
  Engine engine;
  EngineWorker worker;
};

}  // namespace korvel
