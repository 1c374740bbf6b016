// The work of the main window's 33 ms timer, the same for the Windows window
// and the headless program: device rescans, reopening lost ports, saving the
// settings, the tick message (or draining the monitor while nobody looks),
// and once a second the tray tip, the status file and the command file.
// Also the start job and the shutdown job of the engine.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <string>

#include "bridge/shell_host.h"
#include "engine/engine.h"
#include "engine/engine_worker.h"

namespace korvel {

inline constexpr std::uint32_t kTimerMs = 33;
inline constexpr std::uint32_t kRescanEveryTicks = 150;
inline constexpr std::uint32_t kSecondEveryTicks = 30;
inline constexpr std::chrono::milliseconds kShutdownWait{4000};

class PeriodicWork {
 public:
  // `homeDir` is where the settings file lives; the status path is the
  // process-wide statusPath (traffic/status_file.h), set before the first tick.
  PeriodicWork(Engine& engine, EngineWorker& worker, ShellHost& host, std::u16string homeDir);

  // One timer tick, on the main thread.
  void tick();
  // Timer ticks since construction.
  std::uint32_t timerTick() const { return timerTick_; }

  // Posts the start job: loadSettings, allow saving, startEngine, and a
  // notice of the start error when the start failed.
  void postStartJob();

  // Posts the shutdown job (stopEngine, then the completion is signalled)
  // and returns the completion to wait on.
  std::shared_future<void> postShutdownJob();
  // Posts the shutdown job and waits for it at most `limit`; true when it
  // finished in time, and then saves once more if a job asked for it. On
  // false the caller ends the process forcibly.
  bool shutdown(std::chrono::milliseconds limit = kShutdownWait);

  // The tray tip for a count of live ports: "Korvel — 3 ports open".
  static std::u16string trayTip(int livePorts);

 private:
  Engine& engine_;
  EngineWorker& worker_;
  ShellHost& host_;
  std::u16string homeDir_;
  std::uint32_t timerTick_ = 0;
  bool saveFailed_ = false;
};

}  // namespace korvel
