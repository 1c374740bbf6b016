/*
 * Checks the thread that runs the engine's jobs: their order, exceptions, stopping, the lifetime
 * of captured values and the COM apartment. Jobs write to local variables of the test, which reads
 * them once a promise, stop() or the end of the worker's scope shows that the jobs are done. After
 * stop() posted jobs only queue, until runQueuedHere() runs them on the calling thread.
 */
#include "engine/engine_worker.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <vector>

#include "platform/com.h"
#include "platform/threads.h"
#include "sim/gate.h"
#include "sim/recording_com.h"

namespace korvel {
namespace {

TEST(EngineWorker, RunsJobsOneAtATimeInPostingOrder) {
  std::vector<int> order;
  std::promise<void> done;
  {
    EngineWorker worker;
    int running = 0;
    for (int i = 0; i < 3; ++i) {
      worker.post([&, i] {
        // A plain int is enough as long as jobs do not overlap; a second one running at the same
        // time would make it 2.
        EXPECT_EQ(++running, 1);
        order.push_back(i);
        --running;
      });
    }
    // Posted last, so once it has run the three jobs before it have run too.
    worker.post([&] { done.set_value(); });
    done.get_future().wait();
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(EngineWorker, AThrowingJobDoesNotStopTheWorker) {
  EngineWorker worker;
  std::promise<int> after;
  worker.post([] { throw std::runtime_error("boom"); });
  // Not a std::exception, so a handler for that type alone would let it leave the thread and end
  // the process.
  worker.post([] { throw 42; });
  worker.post([&] { after.set_value(7); });
  EXPECT_EQ(after.get_future().get(), 7);
}

TEST(EngineWorker, PostReturnsWhileAJobRunsAndStopRunsWhatIsQueued) {
  sim::Gate gate;
  std::vector<int> ran;
  {
    EngineWorker worker;
    worker.post([&] {
      gate.pass();
      ran.push_back(0);
    });
    // Waits until the first job is held in the gate, so the posts below surely meet a busy worker.
    ASSERT_TRUE(gate.awaitWaiter());
    // The worker is busy; these only queue.
    worker.post([&] { ran.push_back(1); });
    worker.post([&] { ran.push_back(2); });
    EXPECT_TRUE(ran.empty());
    gate.open();
    worker.stop();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  }
}

TEST(EngineWorker, CapturedValuesAreDestroyedAfterTheJobRuns) {
  auto token = std::make_shared<int>(1);
  std::weak_ptr<int> watch = token;
  {
    EngineWorker worker;
    // The lambda becomes the token's only owner, so watch expires only when the job itself is
    // destroyed.
    worker.post([t = std::move(token)] { EXPECT_EQ(*t, 1); });
    worker.stop();
  }
  EXPECT_TRUE(watch.expired());
}

TEST(EngineWorker, AStoppedWorkerRunsItsQueueOnTheCallingThreadWhenAsked) {
  EngineWorker worker;
  worker.stop();
  std::vector<int> order;
  const auto caller = platform::currentThreadId();
  bool sameThread = true;
  worker.post([&] { order.push_back(1); });
  worker.post([] { throw std::runtime_error("dropped"); });
  worker.post([&] {
    order.push_back(2);
    sameThread = platform::currentThreadId() == caller;
    worker.post([&] { order.push_back(3); });  // posted by a job, run in the same call
  });
  EXPECT_TRUE(order.empty()) << "nothing runs until asked";
  worker.runQueuedHere();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(sameThread);
}

// The MIDI service's objects are made and called on the worker, which
// therefore lives in the multithreaded apartment.
TEST(EngineWorker, EntersTheMultithreadedApartmentOnItsOwnThread) {
  // In place before the worker's thread starts and still there after it has ended.
  sim::RecordingCom com;
  std::uint32_t workerThread = 0;
  {
    EngineWorker worker;
    worker.post([&] { workerThread = platform::currentThreadId(); });
  }
  const auto calls = com.entries();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].apartment, platform::Apartment::Multithreaded);
  EXPECT_EQ(calls[0].thread, workerThread);
}

}  // namespace
}  // namespace korvel
