#include "shell/periodic_work.h"

#include <future>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/request_flags.h"
#include "bridge/bridge_fixture.h"
#include "platform/text.h"
#include "platform/winmm.h"
#include "settings/settings_file.h"
#include "sim/gate.h"
#include "sim/memory_port_engine.h"
#include "sim/sim_midi_devices.h"
#include "traffic/device_list.h"
#include "traffic/status_file.h"

namespace korvel {
namespace {

class PeriodicWorkTest : public BridgeTest {
 protected:
  ~PeriodicWorkTest() override { flush(); }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) work.tick();
  }
  void pushEntry() {
    MonitorEntry e;
    e.id = 1;
    e.count = 1;
    engine.monitor.push(e);
  }

  const std::u16string home = u"/home/me/Korvel";
  PeriodicWork work{engine, worker, host, home};
};

TEST_F(PeriodicWorkTest, RescansEvery150TicksAndWhenAsked) {
  sim::SimMidiDevices devices;
  platform::ScopedFacility<platform::MidiDevices> scope(devices);
  sim::MemoryPortEngine ports;
  ScopedPortEngine portEngineScope(PortEngineKind::PortDriver, ports);
  ASSERT_TRUE(engine.startEngine());  // a stopped engine skips rescans
  std::vector<std::uint32_t> rescans;
  for (int i = 0; i < 300; ++i) {
    const int before = devices.looks();
    work.tick();
    flush();
    if (devices.looks() != before) rescans.push_back(work.timerTick());
  }
  EXPECT_EQ(rescans, (std::vector<std::uint32_t>{150, 300}));

  rescanRequested = true;
  const int before = devices.looks();
  work.tick();
  flush();
  EXPECT_GT(devices.looks(), before);
  EXPECT_FALSE(rescanRequested.load());
  engine.stopEngine();
}

TEST_F(PeriodicWorkTest, OneReopenJobIsQueuedAtATime) {
  engine.reopenPending = true;  // stays set: a stopped engine reopens nothing
  sim::Gate gate;
  worker.post([gate] { gate.pass(); });
  // Each probe sees whether a reopen job ran since the previous one.
  std::vector<bool> seen;
  for (int i = 0; i < 3; ++i) {
    work.tick();
    EXPECT_TRUE(reopenQueued.load());
    worker.post([&seen] { seen.push_back(saveRequested.exchange(false)); });
  }
  gate.open();
  flush();
  EXPECT_EQ(seen, (std::vector<bool>{true, false, false}));
  EXPECT_FALSE(reopenQueued.load());

  // Still pending, so the next tick queues the next job.
  sim::Gate again;
  worker.post([again] { again.pass(); });
  work.tick();
  EXPECT_TRUE(reopenQueued.load());
  again.open();
  flush();
  EXPECT_FALSE(reopenQueued.load());
}

TEST_F(PeriodicWorkTest, SavesOnRequestOnly) {
  settingsLoaded = true;
  const std::u16string path = settingsPath(home);
  work.tick();
  EXPECT_FALSE(files.fs.has(path));
  saveRequested = true;
  work.tick();
  EXPECT_TRUE(files.fs.has(path));
  EXPECT_FALSE(saveRequested.load());
  ASSERT_TRUE(files.fs.remove(path));
  work.tick();
  EXPECT_FALSE(files.fs.has(path));
}

TEST_F(PeriodicWorkTest, ASaveThatFailedIsTriedAgainEverySecondUntilItLands) {
  settingsLoaded = true;
  const std::u16string path = settingsPath(home);
  files.fs.setUnwritable(path, true);
  saveRequested = true;
  work.tick();
  EXPECT_FALSE(files.fs.has(path));
  EXPECT_FALSE(saveRequested.load());
  // Still held: the next second's try fails too.
  while (work.timerTick() % kSecondEveryTicks != 0) work.tick();
  EXPECT_FALSE(files.fs.has(path));
  files.fs.setUnwritable(path, false);
  work.tick();
  EXPECT_FALSE(files.fs.has(path)) << "tried again before the second was over";
  while (work.timerTick() % kSecondEveryTicks != 0) work.tick();
  EXPECT_TRUE(files.fs.has(path));
  // Landed: nothing more is written.
  ASSERT_TRUE(files.fs.remove(path));
  for (std::uint32_t i = 0; i < 2 * kSecondEveryTicks; ++i) work.tick();
  EXPECT_FALSE(files.fs.has(path));
}

TEST_F(PeriodicWorkTest, TicksGoToAVisibleReadyPageElseTheMonitorIsDrained) {
  struct Case {
    bool page, ready, visible, posts;
  };
  const Case cases[] = {
      {true, true, true, true},
      {false, true, true, false},
      {true, false, true, false},
      {true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<bool>{c.page, c.ready, c.visible}));
    host.page = c.page;
    host.visible = c.visible;
    pageReady = c.ready;
    host.posted.clear();
    pushEntry();
    work.tick();
    EXPECT_EQ(engine.monitor.size(), 0u);
    ASSERT_EQ(host.posted.size(), c.posts ? 1u : 0u);
    if (c.posts) {
      const auto tick = nlohmann::json::parse(utf16ToUtf8(host.posted[0]));
      EXPECT_EQ(tick["type"], "tick");
      EXPECT_EQ(tick["log"].size(), 1u);
    }
  }
}

TEST_F(PeriodicWorkTest, NoticesWaitForTheFirstVisibleTickButHiddenTrafficDoesNot) {
  pageReady = true;
  host.visible = false;
  pushEntry();
  postNotice(u"ok", u"one");
  postNotice(u"ok", u"two");
  ticks(2);
  EXPECT_TRUE(host.posted.empty());
  host.visible = true;
  work.tick();
  ASSERT_EQ(host.posted.size(), 1u);
  const auto tick = nlohmann::json::parse(utf16ToUtf8(host.posted[0]));
  EXPECT_TRUE(tick["log"].empty());
  EXPECT_EQ(tick["lost"], 0);
  ASSERT_EQ(tick["notices"].size(), 2u);
  EXPECT_EQ(tick["notices"][1]["text"], "two");
}

TEST_F(PeriodicWorkTest, OnceASecondTheTipTheStatusFileAndTheCommandFile) {
  statusPath = u"/run/status.json";
  host.page = false;
  files.fs.put(u"/run/status.json.cmd", R"({"cmd":"open","url":"https://one"})");
  ticks(29);
  EXPECT_TRUE(host.tips.empty());
  EXPECT_FALSE(files.fs.has(u"/run/status.json"));
  EXPECT_TRUE(files.fs.has(u"/run/status.json.cmd"));

  work.tick();
  EXPECT_EQ(host.tips, std::vector<std::u16string>{u"Korvel \u2014 0 ports open"});
  EXPECT_TRUE(files.fs.has(u"/run/status.json"));
  EXPECT_FALSE(files.fs.has(u"/run/status.json.cmd"));
  EXPECT_EQ(shell.record().opens, std::vector<std::u16string>{u"https://one"});

  files.fs.put(u"/run/status.json.cmd", R"({"cmd":"open","url":"https://two"})");
  ASSERT_TRUE(files.fs.remove(u"/run/status.json"));
  ticks(29);
  EXPECT_EQ(host.tips.size(), 1u);
  EXPECT_FALSE(files.fs.has(u"/run/status.json"));
  EXPECT_EQ(shell.record().opens.size(), 1u);
  work.tick();
  EXPECT_EQ(host.tips.size(), 2u);
  EXPECT_TRUE(files.fs.has(u"/run/status.json"));
  EXPECT_EQ(shell.record().opens.back(), u"https://two");
}

TEST_F(PeriodicWorkTest, TrayTipCountsLivePorts) {
  const std::pair<int, std::u16string> cases[] = {
      {0, u"Korvel \u2014 0 ports open"}, {1, u"Korvel \u2014 1 port open"}, {3, u"Korvel \u2014 3 ports open"}};
  for (const auto& [count, tip] : cases) EXPECT_EQ(PeriodicWork::trayTip(count), tip);

  sim::MemoryPortEngine ports;
  ScopedPortEngine scope(PortEngineKind::Wms, ports);
  for (auto name : {u"A", u"B", u"C"}) ASSERT_NE(addPort(name), 0);
  engine.setEnabled(2, false);
  work.postStartJob();
  flush();
  ASSERT_TRUE(engine.running.load());
  ticks(30);
  EXPECT_EQ(host.tips.back(), u"Korvel \u2014 2 ports open");
  EXPECT_TRUE(work.shutdown());
  EXPECT_FALSE(engine.running.load());
  EXPECT_EQ(ports.openCount(), 0);
}

TEST_F(PeriodicWorkTest, AShutdownThatDoesNotFinishInTimeIsReported) {
  sim::Gate gate;
  worker.post([gate] { gate.pass(); });  // a port engine hanging while it closes
  std::shared_future<void> done = work.postShutdownJob();
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(2)), std::future_status::timeout);
  EXPECT_FALSE(work.shutdown(std::chrono::milliseconds(2)));
  gate.open();
  done.wait();
  EXPECT_TRUE(work.shutdown());
}

TEST_F(PeriodicWorkTest, APortCommandStillQueuedAtTheQuitIsSavedByTheShutdown) {
  settingsLoaded = true;
  sim::Gate gate;
  worker.post([gate] { gate.pass(); });  // the worker is still busy with something else
  files.fs.put(u"/run/status.json.cmd", "{\"cmd\":\"add\",\"name\":\"Late\"}\n{\"cmd\":\"quit\"}\n");
  statusPath = u"/run/status.json";
  ticks(30);
  ASSERT_EQ(host.destroyed, 1);
  saveSettings(engine, home);  // what closing the window for good does
  gate.open();
  EXPECT_TRUE(work.shutdown());
  const auto saved = files.fs.get(settingsPath(home));
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->find("\"name\":\"Late\""), std::string::npos) << *saved;
}

TEST_F(PeriodicWorkTest, StartJobLoadsAllowsSavingAndReportsAFailedStart) {
  work.postStartJob();
  flush();
  EXPECT_TRUE(settingsLoaded.load());
  EXPECT_FALSE(engine.running.load());
  const auto queued = notices().drain();
  ASSERT_EQ(queued.size(), 1u);
  NoticeQueue expected;
  expected.post(u"error", engine.getStartError());
  EXPECT_EQ(queued, expected.drain());
  EXPECT_FALSE(engine.getStartError().empty());
  EXPECT_TRUE(work.shutdown());
}

}  // namespace
}  // namespace korvel
