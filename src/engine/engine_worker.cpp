#include "engine/engine_worker.h"

#include <cstdlib>

#include "engine/trace.h"
#include "platform/com.h"

namespace korvel {

EngineWorker::EngineWorker() : thread([this] { run(); }) {}

EngineWorker::~EngineWorker() { stop(); }

void EngineWorker::post(Job job) {
  {
    std::lock_guard guard(lock);
    queue.push_back(std::move(job));
  }
  wake.notify_all();
}

void EngineWorker::stop() {
  {
    std::lock_guard guard(lock);
    stopRequested = true;
  }
  wake.notify_all();
  if (thread.joinable()) thread.join();
}

void EngineWorker::run() {
  // The MIDI service's objects are created and called from this apartment;
  // without it no port could ever be made, so the program cannot go on.
  if (platform::failed(platform::com().initialize(platform::Apartment::Multithreaded))) std::abort();
  for (;;) {
    Job job;
    {
      std::unique_lock guard(lock);
      wake.wait(guard, [this] { return stopRequested || !queue.empty(); });
      if (queue.empty()) break;
      job = std::move(queue.front());
      queue.pop_front();
    }
    runJob(job);
  }
}

void EngineWorker::runJob(Job& job) {
  try {
    job();
  } catch (...) {
    // A failed job leaves the engine as far as it got; the next one runs.
    traceSwallowed("worker job");
  }
  job = nullptr;
}

void EngineWorker::runQueuedHere() {
  for (;;) {
    Job job;
    {
      std::lock_guard guard(lock);
      if (queue.empty()) return;
      job = std::move(queue.front());
      queue.pop_front();
    }
    runJob(job);
  }
}

}  // namespace korvel
