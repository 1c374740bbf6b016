/*
 * Returns the process-wide bridge state to its initial values before and after a test, and lets a
 * test wait for the worker.
 */
#include "bridge/bridge_fixture.h"

#include "base/request_flags.h"
#include "portengines/wms/service_restart.h"
#include "settings/settings_file.h"
#include "traffic/device_list.h"
#include "traffic/status_file.h"

namespace korvel {

void resetBridgeState() {
  pageReady = false;
  quitting = false;
  saveRequested = false;
  rescanRequested = false;
  closeToTray = true;
  reopenQueued = false;
  restartInProgress = false;
  settingsLoaded = false;
  setUiState(u"{}");
  statusPath.clear();
  (void)notices().drain();
}

BridgeTest::BridgeTest() { resetBridgeState(); }

// Flushes before resetting, because a job still queued could change the flags or post notices
// afterwards.
BridgeTest::~BridgeTest() {
  flush();
  resetBridgeState();
}

// Waiting here also keeps the promise alive until the job that refers to it has set it.
void BridgeTest::flush() {
  std::promise<void> done;
  worker.post([&done] { done.set_value(); });
  done.get_future().wait();
}

std::int32_t BridgeTest::addPort(std::u16string_view name) {
  std::u16string err;
  return engine.addPort(name, err, true, 0);
}

}  // namespace korvel
