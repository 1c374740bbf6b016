// The service watch: restarts are found, each open port is reported lost
// once, and ports of the older service leave it alone.
#include "portengines/wms/service_watch.h"

#include <gtest/gtest.h>

#include <string>

#include "portengines/wms/loopback_config.h"
#include "portengines/wms/loopback_names.h"
#include "portengines/wms/wms_port.h"
#include "sim/receive_recorder.h"
#include "sim/sim_midi_service.h"
#include "sim/test_clock.h"

namespace korvel::wms {
namespace {

class ServiceWatchTest : public ::testing::Test {
 protected:
  WPort* open(const char16_t* name, sim::ReceiveRecorder& got) {
    return static_cast<WPort*>(createWmsPort(name, sim::ReceiveRecorder::callback, &got, 65535));
  }

  sim::ScopedTestClock clock;
  sim::SimMidiService service;
  ServiceWatcher watcher;
};

// FailedLook: one look at the service fails while it goes on running.
enum class Act { Restart, Stop, Start, Step, FailedLook };

struct Scenario {
  const char* what;
  bool runningAtBegin;
  std::vector<Act> acts;
  int reports;
};

TEST_F(ServiceWatchTest, RestartsFoundAndReportedOnce) {
  using enum Act;
  const Scenario scenarios[] = {
      {"quick restart under a new process", true, {Restart, Step, Step, Step}, 1},
      {"no change", true, {Step, Step, Step}, 0},
      {"short stop, then a new process", true, {Stop, Step, Step, Step, Start, Step, Step}, 1},
      {"long stop, then back: one report", true, {Stop, Step, Step, Step, Step, Step, Step, Start, Step, Step}, 1},
      {"not running at first, then starts: adopted", false, {Step, Start, Step, Step}, 0},
      {"adopted, then restarted", false, {Start, Step, Restart, Step}, 1},
      {"two restarts, still one report per record", true, {Restart, Step, Restart, Step}, 1},
      {"failed looks far apart are no stop",
       true,
       {FailedLook, Step, Step, Step, Step, Step, Step, FailedLook, Step, Step},
       0},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.what);
    sim::ReceiveRecorder gotA, gotB;
    WPort* a = open(u"Piano 1", gotA);
    WPort* b = open(u"Piano 2", gotB);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    if (!s.runningAtBegin) service.stopService();
    watcher.begin();
    for (Act act : s.acts) {
      switch (act) {
        case Restart: service.restartService(); break;
        case Stop: service.stopService(); break;
        case Start: service.startService(); break;
        case Step: watcher.step(); break;
        case FailedLook: service.failedQueries = 1; break;
      }
    }
    EXPECT_EQ(gotA.lost(), s.reports);
    EXPECT_EQ(gotB.lost(), s.reports);
    closeWmsPort(a);
    closeWmsPort(b);
    service.startService();
  }
}

TEST_F(ServiceWatchTest, LongStopIsReportedAfterTwoSecondsAndThirtySecondsOfAsking) {
  sim::ReceiveRecorder got;
  WPort* port = open(u"Piano 1", got);
  ASSERT_NE(port, nullptr);
  watcher.begin();
  service.stopService();
  const std::uint64_t start = clock.clock.tickMs();
  int steps = 0;
  while (!watcher.step()) ++steps;
  // Down first seen after 500 ms; more than 2000 ms later is the fifth look.
  EXPECT_EQ(steps, 5);
  // The service never answers: 120 attempts, 250 ms apart.
  EXPECT_EQ(clock.clock.tickMs() - start, 6u * 500 + 120u * 250);
  EXPECT_EQ(got.lost(), 1);
  closeWmsPort(port);
}

TEST_F(ServiceWatchTest, GenerationMovesOnlyAfterTheServiceAnswers) {
  sim::ReceiveRecorder got;
  WPort* port = open(u"Piano 1", got);
  ASSERT_NE(port, nullptr);
  watcher.begin();
  service.restartService();
  service.queueAnswer({sim::kServerUnavailable, std::nullopt}, 3);
  const std::uint32_t generation = serviceGeneration().load();
  const std::uint64_t start = clock.clock.tickMs();
  EXPECT_TRUE(watcher.step());
  EXPECT_EQ(clock.clock.tickMs() - start, 500u + 3 * 250);
  EXPECT_EQ(serviceGeneration().load(), generation + 1);
  EXPECT_EQ(got.lost(), 1);
  closeWmsPort(port);
}

TEST_F(ServiceWatchTest, PortsOfTheOlderServiceAreDead) {
  sim::ReceiveRecorder got;
  WPort* old = open(u"Piano 1", got);
  ASSERT_NE(old, nullptr);
  watcher.begin();
  service.restartService();
  ASSERT_TRUE(watcher.step());
  ASSERT_EQ(got.lost(), 1);

  const std::uint8_t note[] = {0x90, 0x3C, 0x64};
  EXPECT_FALSE(sendWmsPort(old, note, sizeof note));
  EXPECT_TRUE(service.sentPackets(old->devicePath).empty());

  // Its close touches nothing of the new service: no remove command.
  const std::size_t commands = service.commands().size();
  closeWmsPort(old);
  EXPECT_EQ(service.commands().size(), commands);

  // The core reopens it; the new record belongs to the running service.
  sim::ReceiveRecorder again;
  WPort* fresh = open(u"Piano 1", again);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->generation, serviceGeneration().load());
  EXPECT_TRUE(sendWmsPort(fresh, note, sizeof note));
  service.restartService();
  ASSERT_TRUE(watcher.step());
  EXPECT_EQ(again.lost(), 1);
  EXPECT_EQ(got.lost(), 1);
  closeWmsPort(fresh);
}

TEST_F(ServiceWatchTest, PortOpenedBeforeTheRestartWasNoticedStaysSafe) {
  watcher.begin();
  service.restartService();
  // Opened on the new service while the watch still counts the old one.
  sim::ReceiveRecorder got;
  WPort* port = open(u"Piano 1", got);
  ASSERT_NE(port, nullptr);
  const std::u16string path = port->devicePath;
  ASSERT_TRUE(watcher.step());
  EXPECT_EQ(got.lost(), 1);
  closeWmsPort(port);
  // Its connection was never shut down; the service may still call it.
  EXPECT_TRUE(service.deliver(path, {0x20903C64}));
  EXPECT_TRUE(got.messages().empty());
}

TEST_F(ServiceWatchTest, RestartHandledWhileOpeningGivesAPortOfTheNewService) {
  watcher.begin();
  service.afterNextConnection([&] {
    service.restartService();
    EXPECT_TRUE(watcher.step());
  });
  sim::ReceiveRecorder got;
  WPort* port = open(u"Piano 1", got);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->generation, serviceGeneration().load());
  EXPECT_EQ(service.openConnections(), 1u);
  const std::uint8_t note[] = {0x90, 0x3C, 0x64};
  EXPECT_TRUE(sendWmsPort(port, note, sizeof note));
  // It still belongs to the watch: the next restart reports it.
  service.restartService();
  EXPECT_TRUE(watcher.step());
  EXPECT_EQ(got.lost(), 1);
  closeWmsPort(port);
}

TEST_F(ServiceWatchTest, ClosedPortsAreNotReported) {
  sim::ReceiveRecorder got;
  WPort* port = open(u"Piano 1", got);
  ASSERT_NE(port, nullptr);
  watcher.begin();
  closeWmsPort(port);
  service.restartService();
  EXPECT_TRUE(watcher.step());
  EXPECT_EQ(got.lost(), 0);
}

}  // namespace
}  // namespace korvel::wms
