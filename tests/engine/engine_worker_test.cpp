#include "engine/engine_worker.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <vector>

#include "platform/com.h"
#include "platform/threads.h"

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
        EXPECT_EQ(++running, 1);
        order.push_back(i);
        --running;
      });
    }
    worker.post([&] { done.set_value(); });
    done.get_future().wait();
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(EngineWorker, AThrowingJobDoesNotStopTheWorker) {
  EngineWorker worker;
  std::promise<int> after;
  worker.post([] { throw std::runtime_error("boom"); });
  worker.post([] { throw 42; });
  worker.post([&] { after.set_value(7); });
  EXPECT_EQ(after.get_future().get(), 7);
}

TEST(EngineWorker, PostReturnsWhileAJobRunsAndStopRunsWhatIsQueued) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  std::vector<int> ran;
  {
    EngineWorker worker;
    worker.post([&] {
      started.set_value();
      released.wait();
      ran.push_back(0);
    });
    started.get_future().wait();
    // The worker is busy; these only queue.
    worker.post([&] { ran.push_back(1); });
    worker.post([&] { ran.push_back(2); });
    EXPECT_TRUE(ran.empty());
    release.set_value();
    worker.stop();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  }
}

TEST(EngineWorker, CapturedValuesAreDestroyedAfterTheJobRuns) {
  auto token = std::make_shared<int>(1);
  std::weak_ptr<int> watch = token;
  {
    EngineWorker worker;
    worker.post([t = std::move(token)] { EXPECT_EQ(*t, 1); });
    worker.stop();
  }
  EXPECT_TRUE(watch.expired());
}

// The MIDI service's objects are made and called on the worker, which
// therefore lives in the multithreaded apartment.
class RecordingCom final : public platform::Com {
 public:
  platform::HResult initialize(platform::Apartment apartment) override {
    std::lock_guard guard(lock);
    calls.push_back({apartment, platform::currentThreadId()});
    return platform::kSOk;
  }
  void uninitialize() override {}
  platform::HResult createInstance(const platform::Guid&, const platform::Guid&, void** out) override {
    *out = nullptr;
    return platform::kClassNotRegistered;
  }
  platform::HResult createGuid(platform::Guid*) override { return platform::kEFail; }
  void* taskMemAlloc(std::size_t) override { return nullptr; }
  void taskMemFree(void*) override {}

  struct Call {
    platform::Apartment apartment;
    std::uint32_t thread;
  };
  std::mutex lock;
  std::vector<Call> calls;
};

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

TEST(EngineWorker, EntersTheMultithreadedApartmentOnItsOwnThread) {
  RecordingCom com;
  platform::ScopedFacility<platform::Com> scope(com);
  std::uint32_t workerThread = 0;
  {
    EngineWorker worker;
    worker.post([&] { workerThread = platform::currentThreadId(); });
  }
  std::lock_guard guard(com.lock);
  ASSERT_EQ(com.calls.size(), 1u);
  EXPECT_EQ(com.calls[0].apartment, platform::Apartment::Multithreaded);
  EXPECT_EQ(com.calls[0].thread, workerThread);
}

}  // namespace
}  // namespace korvel
