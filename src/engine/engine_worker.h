// The one background thread on which all port work runs. Jobs run one at a
// time in the order they were posted; an exception that escapes a job is
// dropped; stopping runs what is queued first.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace korvel {

class EngineWorker {
 public:
  using Job = std::function<void()>;

  // Starts the thread at once.
  EngineWorker();
  // Sets stop, wakes the thread and joins it after the queued jobs ran.
  ~EngineWorker();
  EngineWorker(const EngineWorker&) = delete;
  EngineWorker& operator=(const EngineWorker&) = delete;

  // Appends the job and returns at once; never runs it itself.
  void post(Job job);
  // Sets stop and joins the thread (the destructor does this too).
  void stop();
  // REQUIRES: stop() has returned. Runs the jobs posted since on the
  // calling thread, in order, as the thread would have: for a harness that
  // drives the worker's jobs one input at a time without a second thread.
  void runQueuedHere();

 private:
  void run();
  static void runJob(Job& job);

  std::mutex lock;
  std::condition_variable wake;
  std::deque<Job> queue;
  bool stopRequested = false;
  std::thread thread;
};

}  // namespace korvel
