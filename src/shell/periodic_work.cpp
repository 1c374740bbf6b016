#include "shell/periodic_work.h"

#include <memory>
#include <string>
#include <vector>

#include "base/notices.h"
#include "base/request_flags.h"
#include "bridge/command_dispatch.h"
#include "bridge/command_file.h"
#include "engine/trace.h"
#include "platform/text.h"
#include "settings/settings_file.h"
#include "traffic/device_list.h"
#include "traffic/monitor_log.h"
#include "traffic/port_stats.h"
#include "traffic/status_file.h"
#include "traffic/tick_message.h"

namespace korvel {

PeriodicWork::PeriodicWork(Engine& engine, EngineWorker& worker, ShellHost& host, std::u16string homeDir)
    : engine_(engine), worker_(worker), host_(host), homeDir_(std::move(homeDir)) {}

std::u16string PeriodicWork::trayTip(int livePorts) {
  std::u16string tip = u"Korvel \u2014 ";
  tip += asciiToUtf16(std::to_string(livePorts));
  tip += livePorts == 1 ? u" port open" : u" ports open";
  return tip;
}

void PeriodicWork::tick() {
  ++timerTick_;
  Engine& engine = engine_;
  engine.followPortEngine();

  if (rescanRequested.exchange(false) || timerTick_ % kRescanEveryTicks == 0) {
    worker_.post([&engine] { rescanDevices(engine); });
  }

  if (engine.reopenPending.load() && !reopenQueued.exchange(true)) {
    worker_.post([&engine] {
      reopenQueued = false;
      // While lost ports wait for their engine this job comes every tick;
      // the settings are saved only when a port was touched.
      if (engine.reopenLost()) saveRequested = true;
    });
  }

  const bool everySecond = timerTick_ % kSecondEveryTicks == 0;
  // A save that failed (on Windows a file another program holds open cannot
  // be replaced) is tried again about once a second, until it lands.
  if (saveFailed_ && everySecond) {
    saveFailed_ = false;
    saveRequested = true;
  }
  if (saveRequested.exchange(false) && !saveSettings(engine, homeDir_)) saveFailed_ = true;

  if (host_.pageExists() && pageReady.load() && host_.windowVisible()) {
    host_.postToPage(buildTick(engine));
  } else {
    // Nobody looks: the monitor must not pile up and the statistics must
    // keep decaying, so that the first tick after showing is current.
    thread_local std::vector<MonitorEntry> discarded;
    drainMonitor(engine, discarded);
    discarded.clear();
    if (everySecond) (void)collectPortStats(engine);
  }

  if (everySecond) {
    int live = 0;
    for (const PortStats& stats : collectPortStats(engine)) {
      if (stats.live) ++live;
    }
    host_.setTrayTip(trayTip(live));
    writeStatusFile(engine);
    processCommandFile(CommandContext{engine, worker_, host_});
  }
}

void PeriodicWork::postStartJob() {
  Engine& engine = engine_;
  worker_.post([&engine, home = homeDir_] {
    loadSettings(engine, home);
    settingsLoaded = true;
    if (!engine.startEngine()) postNotice(u"error", engine.getStartError());
  });
}

std::shared_future<void> PeriodicWork::postShutdownJob() {
  // Shared with the job: after a time-out the caller is gone but the job may
  // still finish and signal.
  auto done = std::make_shared<std::promise<void>>();
  std::shared_future<void> future = done->get_future().share();
  Engine& engine = engine_;
  worker_.post([&engine, done] {
    try {
      engine.stopEngine();
      // The network sessions end here too, while the system's sockets are
      // all still there; after this the program's statics go.
      engine.stopNetwork();
    } catch (...) {
      // The ports are as closed as they will get; waiting on must not hang.
      traceSwallowed("shutdown job");
    }
    done->set_value();
  });
  return future;
}

bool PeriodicWork::shutdown(std::chrono::milliseconds limit) {
  if (postShutdownJob().wait_for(limit) != std::future_status::ready) return false;
  // Port commands posted just before the quit (an "add" and a "quit" in one
  // batch) ran after the window's own save; their change must not be lost.
  if (saveRequested.exchange(false)) saveSettings(engine_, homeDir_);
  return true;
}

}  // namespace korvel
