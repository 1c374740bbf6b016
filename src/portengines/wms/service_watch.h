// Watches the Windows MIDI service's process. When the service restarts,
// every connection to it is gone: each open port is reported lost once so the
// core reopens it, and ports of the older service stop touching it.
#pragma once

#include <cstdint>

namespace korvel::wms {

// One watcher's state and its rounds. The watch thread runs begin() once and
// then step() forever; tests drive the same object one round at a time.
class ServiceWatcher {
 public:
  // Takes the service's first process id.
  void begin();
  // Sleeps 500 ms, looks at the service again and, on a detected restart,
  // waits for the service to answer, moves to the next generation and
  // reports every open port lost. True when a restart was handled.
  bool step();

 private:
  void handleRestart();

  std::uint32_t pid_ = 0;
  std::uint64_t downSince_ = 0;
};

// Starts the detached watch thread the first time a port is created, unless
// tests drive the watch themselves.
void ensureServiceWatchStarted();

// Tests that drive a ServiceWatcher by hand turn the thread off; returns the
// previous setting. A thread already started is not affected.
bool allowServiceWatchThread(bool allowed);

}  // namespace korvel::wms
