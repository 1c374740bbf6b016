#include "portengines/wms/service_watch.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/com.h"
#include "platform/services.h"
#include "portengines/wms/loopback_config.h"
#include "portengines/wms/wms_port.h"

namespace korvel::wms {

namespace {

constexpr std::uint32_t kWatchIntervalMs = 500;
constexpr std::uint64_t kDownLimitMs = 2000;
constexpr int kAnswerAttempts = 120;
constexpr std::uint32_t kAnswerRetryMs = 250;

std::atomic<bool> threadAllowed{true};
std::mutex startLock;
bool threadStarted = false;

[[noreturn]] void serviceWatch() {
  platform::ComScope apartment(platform::Apartment::Multithreaded);
  ServiceWatcher watcher;
  watcher.begin();
  for (;;) watcher.step();
}

}  // namespace

void ServiceWatcher::begin() {
  pid_ = platform::services().queryServiceProcess().processId;
  downSince_ = 0;
}

bool ServiceWatcher::step() {
  platform::sleepMs(kWatchIntervalMs);
  const platform::ServiceProcess now = platform::services().queryServiceProcess();
  const std::uint64_t tick = platform::tickMs();
  if (now.running) {
    // A running service ends any stop seen before, also one that was only a
    // failed look: otherwise the next failed look, however much later, would
    // count from that old time and pass for a long stop.
    downSince_ = 0;
    if (now.processId == 0 || now.processId == pid_) return false;
    const std::uint32_t old = pid_;
    pid_ = now.processId;
    // The first running service seen is adopted, not a restart.
    if (old == 0) return false;
  } else {
    if (downSince_ == 0) downSince_ = tick;
    if (pid_ == 0 || tick - downSince_ <= kDownLimitMs) return false;
    // Down for long: reported now, and its return adopted without a
    // second report.
    pid_ = 0;
  }
  handleRestart();
  return true;
}

void ServiceWatcher::handleRestart() {
  for (int attempt = 0; attempt < kAnswerAttempts; ++attempt) {
    if (serviceAnswers()) break;
    platform::sleepMs(kAnswerRetryMs);
  }
  for (const auto& port : advanceServiceGeneration()) reportWmsPortLost(*port);
}

void ensureServiceWatchStarted() {
  if (!threadAllowed.load()) return;
  std::lock_guard lock(startLock);
  if (threadStarted) return;
  threadStarted = true;
  std::thread(serviceWatch).detach();
}

bool allowServiceWatchThread(bool allowed) { return threadAllowed.exchange(allowed); }

}  // namespace korvel::wms
