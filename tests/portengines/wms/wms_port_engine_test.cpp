// The engine of kind Wms as the dispatch sees it, and its availability test.
#include <gtest/gtest.h>

#include "platform/text.h"
#include "portengines/port_engine.h"
#include "portengines/wms/loopback_config.h"
#include "portengines/wms/loopback_names.h"
#include "portengines/wms/wms_port_engine.h"
#include "sim/receive_recorder.h"
#include "sim/sim_midi_service.h"
#include "sim/test_clock.h"

namespace korvel {
namespace {

// The selection routes the engine calls to the Wms engine for one test. It is declared last, so it
// is undone first, while the simulated service still exists.
class WmsPortEngineTest : public ::testing::Test {
 protected:
  sim::ScopedTestClock clock;
  sim::SimMidiService service;
  ScopedPortEngine selection{PortEngineKind::Wms, wmsEngine()};
};

// The answer follows the pair kept by the service: creating the port makes it, closing the port
// removes it. Letter case in the name makes no difference.
TEST_F(WmsPortEngineTest, OwnLoopbackFollowsThePairOfTheName) {
  sim::ReceiveRecorder got;
  EXPECT_FALSE(ownLoopbackExists(u"Piano 1"));
  PortHandle port = createEnginePort(u"Piano 1", sim::ReceiveRecorder::callback, &got, 65535);
  ASSERT_NE(port, nullptr);
  EXPECT_TRUE(ownLoopbackExists(u"Piano 1"));
  EXPECT_TRUE(ownLoopbackExists(u"PIANO 1"));
  EXPECT_FALSE(ownLoopbackExists(u"Piano 2"));

  const std::uint8_t note[] = {0x90, 0x3C, 0x64};
  EXPECT_TRUE(sendEnginePort(port, note, sizeof note));
  closeEnginePort(port);
  EXPECT_FALSE(ownLoopbackExists(u"Piano 1"));
  EXPECT_EQ(service.comBalance(), 0);
}

// No port is opened here, so the pair must be found by asking the service, not from a list of open
// ports.
TEST_F(WmsPortEngineTest, LeftoverPairCountsAsOwn) {
  service.addPair(wms::loopbackKey(u"Piano 1"), u"Piano 1", wms::loopbackIdentifier(u"Piano 1") + u"a");
  EXPECT_TRUE(ownLoopbackExists(u"piano 1"));
}

// The probe does a full round trip, create then remove, and leaves no pair, reference or COM
// initialisation behind.
TEST_F(WmsPortEngineTest, AvailabilityMakesAndRemovesTheCheckPort) {
  EXPECT_TRUE(wms::probeWmsAvailable());
  const auto commands = service.commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0], wms::wrapLoopbackCommand(wms::loopbackCreateCommand(u"Korvel check")));
  EXPECT_EQ(commands[1], wms::wrapLoopbackCommand(wms::loopbackRemoveCommand(wms::loopbackKey(u"Korvel check"))));
  EXPECT_EQ(service.pairCount(), 0u);
  EXPECT_EQ(service.outstandingReferences(), 0);
  EXPECT_EQ(service.comBalance(), 0);
}

// Without the transport the probe gives up before it sends a command.
TEST_F(WmsPortEngineTest, UnavailableWithoutTransportOrCheckPort) {
  service.transportCreateResult = platform::kClassNotRegistered;
  EXPECT_FALSE(wms::probeWmsAvailable());
  EXPECT_TRUE(service.commands().empty());

  // The transport works again, so this time the refused create command decides. E_FAIL is not
  // retried, so one queued answer is enough.
  service.transportCreateResult = 0;
  service.queueAnswer({platform::kEFail, std::nullopt});
  EXPECT_FALSE(wms::probeWmsAvailable());
  EXPECT_EQ(service.pairCount(), 0u);
  EXPECT_EQ(service.comBalance(), 0);
}

}  // namespace
}  // namespace korvel
