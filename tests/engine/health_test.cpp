/*
 * Checks what health() reports while a call is stuck, and how reopenLost() brings back ports
 * reported as lost. The clock moves only when told to, so seven seconds pass at once, and a create
 * can be held inside the port engine on a second thread. A report only marks the port and sets
 * reopenPending; reopenLost(), called here by the test, takes the marks, closes the port, and
 * opens it again if it is still enabled. With the engine stopped it leaves both marks alone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/engine_fixture.h"

namespace korvel {
namespace {

using Health = EngineTest;

TEST_F(Health, ACreateBlockedForSevenSecondsShowsTheEngineNotAnswering) {
  const auto idle = engine->health();
  EXPECT_TRUE(idle.answering);
  EXPECT_EQ(idle.busyMs, 0u);
  EXPECT_EQ(idle.busyWith, u"");

  ASSERT_TRUE(engine->startEngine());
  portEngine.holdCreates();
  // On a thread of its own, because add() does not return until the held create is released.
  std::thread worker([&] { add(u"Slow Port"); });
  ASSERT_TRUE(portEngine.waitForHeldCreate());
  // At 5999 ms the engine still counts as answering; with the 1001 ms below it has been busy for
  // 7000 and no longer does.
  time.clock.advanceMs(5999);
  EXPECT_TRUE(engine->health().answering);
  time.clock.advanceMs(1001);
  // Taken while the create is still held, since the busy mark is gone once the call has returned.
  const auto stuck = engine->health();
  portEngine.releaseCreates();
  worker.join();
  EXPECT_FALSE(stuck.answering);
  EXPECT_EQ(stuck.busyMs, 7000u);
  EXPECT_EQ(stuck.busyWith, u"making \u201CSlow Port\u201D");

  const auto after = engine->health();
  EXPECT_TRUE(after.answering);
  EXPECT_EQ(after.busyWith, u"");
}

using ReopenLost = EngineTest;

TEST_F(ReopenLost, TwoReportsLeadToOneCloseAndOneOpen) {
  ASSERT_TRUE(engine->startEngine());
  const auto a = add(u"A");
  add(u"B");
  ASSERT_TRUE(portEngine.reportLost(u"A"));
  // The second report finds the marks already set, so one reopen answers both: one close, and a
  // third create after those of A and B.
  ASSERT_TRUE(portEngine.reportLost(u"A"));
  EXPECT_TRUE(engine->reopenPending);
  EXPECT_TRUE(engine->findPort(a)->lost);
  engine->reopenLost();
  EXPECT_FALSE(engine->reopenPending);
  EXPECT_FALSE(engine->findPort(a)->lost);
  EXPECT_EQ(portEngine.closes(), std::vector<std::u16string>{u"A"});
  EXPECT_EQ(portEngine.creates(), (std::vector<std::u16string>{u"A", u"B", u"A"}));
  EXPECT_TRUE(live(a));
}

TEST_F(ReopenLost, AReportTheOldHandleMakesDuringTheReopenIsAnsweredByIt) {
  ASSERT_TRUE(engine->startEngine());
  const auto a = add(u"A");
  auto port = engine->findPort(a);
  ASSERT_TRUE(portEngine.reportLost(u"A"));
  std::thread job;
  {
    // A send under way holds the handle, so the close cannot take it yet
    // and the old handle is still live.
    std::lock_guard sending(port->handleLock);
    job = std::thread([&] { engine->reopenLost(); });
    // The job clears lost before it needs handleLock, and waiting for that puts the second report
    // between the two steps. The deadline keeps a failure from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (port->lost.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_FALSE(port->lost.load()) << "the job took the first report";
    EXPECT_TRUE(portEngine.reportLost(u"A"));
  }
  job.join();
  EXPECT_TRUE(live(a));
  EXPECT_FALSE(port->lost.load());
  // The second report came from the handle that the reopen has since replaced, so nothing is left
  // to do here: one close, two creates.
  engine->reopenLost();
  EXPECT_EQ(portEngine.closes(), std::vector<std::u16string>{u"A"}) << "the fresh port is not torn down";
  EXPECT_EQ(portEngine.creates().size(), 2u);
}

TEST_F(ReopenLost, ALostPortSwitchedOffMeanwhileStaysClosed) {
  ASSERT_TRUE(engine->startEngine());
  const auto a = add(u"A");
  ASSERT_TRUE(portEngine.reportLost(u"A"));
  // The setting changes between the report and the job, so the job has to go by the setting it
  // finds when it runs.
  engine->setEnabled(a, false);
  engine->reopenLost();
  EXPECT_FALSE(live(a));
  EXPECT_EQ(portEngine.openCount(), 0);
  EXPECT_EQ(portEngine.creates().size(), 1u);
}

TEST_F(ReopenLost, AFailedReopenLeavesTheErrorAndIsNotRepeated) {
  ASSERT_TRUE(engine->startEngine());
  const auto a = add(u"A");
  ASSERT_TRUE(portEngine.reportLost(u"A"));
  portEngine.failCreates(31);
  engine->reopenLost();
  EXPECT_EQ(errorOf(a), u"Windows refused the port (error 31).");
  portEngine.failCreates(0);
  // The failed attempt used up the lost mark, so this call tries nothing, though a create would
  // work now. The two creates are the first open and the refused one.
  engine->reopenLost();
  EXPECT_FALSE(live(a));
  EXPECT_EQ(portEngine.creates().size(), 2u);
}

TEST_F(ReopenLost, WhileStoppedTheRequestWaits) {
  const auto a = add(u"A");
  // Set by hand, as a stopped engine has no open port that could make a report.
  engine->findPort(a)->lost = true;
  engine->reopenPending = true;
  engine->reopenLost();
  EXPECT_TRUE(engine->reopenPending);
  EXPECT_TRUE(engine->findPort(a)->lost);
  EXPECT_TRUE(portEngine.closes().empty());
}

}  // namespace
}  // namespace korvel
