/*
 * Checks the restart of the MIDI service across real threads: a second request made while the
 * first is still waiting is dropped, and a request made through the engine's entry point runs on a
 * thread of its own. The process-wide flag restartInProgress marks a restart as running from the
 * request until its end. The simulated shell and COM record thread ids, which show where the
 * launch ran. The restart threads use objects local to the tests, so each test waits for its
 * thread before it returns.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/request_flags.h"
#include "engine/engine.h"
#include "portengines/wms/restart_fixture.h"
#include "portengines/wms/service_restart_steps.h"
#include "sim/recording_com.h"
#include "sim/sim_shell.h"
#include "sim/test_clock.h"

namespace korvel {
namespace {

class RestartOverlap : public RestartTest {};

// Starts each body on a detached thread, as the program does, and lets the
// test wait until the body has returned completely.
struct TrackedStarter {
  // Guards both counters, which the detached threads and the test share.
  std::mutex mutex;
  std::condition_variable ended;
  int started = 0;
  int finished = 0;

  restart::ThreadStarter starter() {
    // The function holds a pointer to this object, and so does each thread it starts. The object
    // must therefore outlive them, which awaitFinished() sees to.
    return [this](std::function<void()> body) {
      {
        std::lock_guard guard(mutex);
        ++started;
      }
      std::thread([this, body = std::move(body)] {
        body();
        std::lock_guard guard(mutex);
        ++finished;
        // Notified with the mutex still held, so the waiting test cannot return and destroy the
        // condition variable during the call.
        ended.notify_all();
      }).detach();
    };
  }
  bool awaitFinished(int count) {
    std::unique_lock guard(mutex);
    return ended.wait_for(guard, std::chrono::seconds(5), [&] { return finished >= count; });
  }
};

TEST_F(RestartOverlap, SecondRequestWhileOneWaitsStartsNothing) {
  sim::RecordingCom com;
  sim::SimShell shell;
  // Keeps the first restart inside its wait for PowerShell, so that the second request is sure to
  // overlap it.
  shell.holdWaits();
  std::atomic<bool> reopenPending{false};
  TrackedStarter threads;

  restart::requestRestart(reopenPending, nullptr, threads.starter());
  ASSERT_TRUE(shell.awaitWaiting());
  EXPECT_TRUE(restartInProgress.load());

  restart::requestRestart(reopenPending, nullptr, threads.starter());
  EXPECT_TRUE(restartInProgress.load());
  // The dropped request is silent, and the first has not ended yet, so no notice is due from
  // either.
  EXPECT_TRUE(notices().drain().empty());

  shell.releaseWait();
  ASSERT_TRUE(threads.awaitFinished(1));
  EXPECT_FALSE(restartInProgress.load());
  EXPECT_EQ(threads.started, 1);
  const sim::SimShell::Record r = shell.record();
  ASSERT_EQ(r.launches.size(), 1u);
  // Two requests, but one launch and one notice.
  EXPECT_EQ(notices().drain().size(), 1u);
  EXPECT_TRUE(reopenPending.load());

  // The launch ran on the restart thread, inside the apartment it entered.
  const auto entries = com.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].apartment, platform::Apartment::SingleThreaded);
  EXPECT_EQ(entries[0].thread, r.launchThreads[0]);
  EXPECT_NE(entries[0].thread, platform::currentThreadId());
  EXPECT_EQ(com.exits(), std::vector<std::uint32_t>{entries[0].thread});
}

TEST_F(RestartOverlap, EngineRequestRunsOnItsOwnThreadAndAsksTheEngineToReopen) {
  sim::ScopedTestClock clock;
  sim::RecordingCom com;
  sim::SimShell shell;
  shell.processExitCode = 0;
  Engine engine;
  int window = 0;

  // This entry point takes no thread starter, so the test cannot track the thread and has to watch
  // the COM record instead.
  restartMidiService(engine.reopenPending, &window);
  // Leaving the apartment is the thread's last step; after it nothing of
  // this test is touched any more.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (com.exits().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // If the deadline passed, the thread may still be running and the checks below would race with
  // it, so the test stops here.
  ASSERT_EQ(com.exits().size(), 1u);

  EXPECT_FALSE(restartInProgress.load());
  EXPECT_TRUE(engine.reopenPending.load());
  EXPECT_EQ(notices().drain(), std::vector<std::u16string>{u"{\"kind\":\"ok\",\"text\":\"" +
                                                           std::u16string(restart::kNoticeRestarted) + u"\"}"});
  const sim::SimShell::Record r = shell.record();
  ASSERT_EQ(r.launches.size(), 1u);
  EXPECT_EQ(r.launches[0].window, &window);
  EXPECT_NE(r.launchThreads[0], platform::currentThreadId());
}

}  // namespace
}  // namespace korvel
