// Creating, sending on and closing ports against the simulated service.
#include "portengines/wms/wms_port.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/last_error.h"
#include "platform/text.h"
#include "portengines/wms/loopback_config.h"
#include "portengines/wms/loopback_names.h"
#include "sim/receive_recorder.h"
#include "sim/sim_midi_service.h"
#include "sim/test_clock.h"

namespace korvel::wms {
namespace {

using platform::HResult;

// The ports of a test report to one recorder. The test clock stands in for real time, so retries
// and pauses cost no waiting and their length can be checked exactly.
class WmsPortTest : public ::testing::Test {
 protected:
  WPort* create(const char16_t* name, std::uint32_t maxSysex = 65535) {
    return static_cast<WPort*>(createWmsPort(name, sim::ReceiveRecorder::callback, &got, maxSysex));
  }
  std::u16string removeCommand(const char16_t* name) {
    return wrapLoopbackCommand(loopbackRemoveCommand(loopbackKey(name)));
  }
  int countCommand(const std::u16string& text) {
    int n = 0;
    for (const auto& c : service.commands()) n += c == text ? 1 : 0;
    return n;
  }
  std::uint64_t elapsedMs() { return clock.clock.tickMs() - 1000000; }

  sim::ScopedTestClock clock;
  sim::SimMidiService service;
  sim::ReceiveRecorder got;
};

TEST_F(WmsPortTest, CreateOpensEndpointBAndCloseUndoesEverything) {
  WPort* port = create(u"Piano 1");
  ASSERT_NE(port, nullptr);
  ASSERT_EQ(service.commands().size(), 1u);
  EXPECT_EQ(service.commands()[0], wrapLoopbackCommand(loopbackCreateCommand(u"Piano 1")));
  EXPECT_TRUE(service.hasPair(loopbackKey(u"Piano 1")));
  EXPECT_EQ(service.openConnections(), 1u);
  EXPECT_EQ(service.activeSessions(), 1u);
  EXPECT_EQ(port->generation, serviceGeneration().load());
  // Already level while the port is still open: creation does not keep COM initialised until the
  // close.
  EXPECT_EQ(service.comBalance(), 0);

  const std::vector<std::uint32_t> note{0x20903C64};
  EXPECT_TRUE(service.deliver(port->devicePath, note));
  EXPECT_EQ(got.messages(), (std::vector<std::vector<std::uint8_t>>{{0x90, 0x3C, 0x64}}));

  closeWmsPort(port);
  EXPECT_EQ(service.commands().back(), removeCommand(u"Piano 1"));
  EXPECT_FALSE(service.hasPair(loopbackKey(u"Piano 1")));
  EXPECT_EQ(service.openConnections(), 0u);
  EXPECT_EQ(service.activeSessions(), 0u);
  EXPECT_EQ(service.outstandingReferences(), 0);
  // A regular close is not a lost port, so the callback gets no report.
  EXPECT_EQ(got.lost(), 0);
}

// The answers are used up one per command; after that the simulated service carries out commands
// itself. lastError counts only when opens is false.
struct CreateCase {
  const char* what;
  std::vector<sim::SimMidiService::Answer> answers;
  bool pairPresent;
  int attempts;
  bool opens;
  std::uint32_t lastError;
};

// A busy service gets the first attempt and 12 retries, 250 ms apart, so 13 attempts take 3000 ms;
// three busy answers mean a fourth attempt after 750 ms. When the command fails for good, a pair
// that is already present is used instead. A success code alone is not enough: the response must
// say so too, otherwise the create fails with kErrorGenFailure.
TEST_F(WmsPortTest, CreateCommandRetriesAndAdoption) {
  const HResult unavailable = sim::kServerUnavailable;
  const sim::SimMidiService::Answer busy{unavailable, std::nullopt};
  const sim::SimMidiService::Answer fail{platform::kEFail, u"{\"success\":false}"};
  const CreateCase cases[] = {
      {"failing service: 13 attempts", std::vector(13, busy), false, 13, false,
       static_cast<std::uint32_t>(unavailable)},
      {"failing service, pair present: adopted after 13", std::vector(13, busy), true, 13, true, 0},
      {"E_FAIL is not retried", {fail}, false, 1, false, static_cast<std::uint32_t>(platform::kEFail)},
      {"E_FAIL with the pair present adopts it", {fail}, true, 1, true, 0},
      {"third retry succeeds", std::vector(3, busy), false, 4, true, 0},
      {"success without the success text",
       {{platform::kSOk, u"{\"success\":false}"}},
       false,
       1,
       false,
       platform::kErrorGenFailure},
      {"success with no response", {{platform::kSOk, std::nullopt}}, false, 1, false, platform::kErrorGenFailure},
  };
  for (const CreateCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string name = u"Piano 1";
    if (c.pairPresent) service.addPair(loopbackKey(name), name, loopbackIdentifier(name) + u"a");
    for (const auto& a : c.answers) service.queueAnswer(a);
    const std::size_t before = service.commands().size();
    const std::uint64_t start = clock.clock.tickMs();
    // Cleared so that an error left by the case before cannot pass for this one's.
    platform::setLastError(0);

    WPort* port = create(name.c_str());

    EXPECT_EQ(static_cast<int>(service.commands().size() - before), c.attempts);
    EXPECT_EQ(clock.clock.tickMs() - start, static_cast<std::uint64_t>(c.attempts - 1) * 250);
    EXPECT_EQ(port != nullptr, c.opens);
    if (port == nullptr) {
      EXPECT_EQ(platform::lastError(), c.lastError);
      EXPECT_EQ(service.openConnections(), 0u);
    } else {
      // An adopted pair is removed at the regular close like a created one.
      closeWmsPort(port);
      EXPECT_EQ(service.commands().back(), removeCommand(name.c_str()));
      EXPECT_FALSE(service.hasPair(loopbackKey(name)));
    }
    EXPECT_EQ(service.outstandingReferences(), 0);
    EXPECT_EQ(service.comBalance(), 0);
    // A case may leave its pair in the service; the next one must start without it, or its create
    // could adopt the leftover.
    if (service.pairCount() != 0) sendLoopbackConfig(removeCommand(name.c_str()), nullptr);
    ASSERT_EQ(service.pairCount(), 0u);
  }
}

struct OpenFailure {
  const char* what;
  std::atomic<HResult> sim::SimMidiService::*knob;
};

// When the endpoint cannot be opened, a pair this call created must be removed again, but an
// adopted one was there before and must stay. Either way the session and the references are
// released, and the refusal remains the last error even though clean-up ran after it.
TEST_F(WmsPortTest, EndpointFailureUndoesAndRemovesOnlyACreatedPair) {
  const HResult refused = static_cast<HResult>(0x80070005u);
  const OpenFailure failures[] = {
      {"activate refused", &sim::SimMidiService::connectionActivateResult},
      {"initialize refused", &sim::SimMidiService::connectionInitializeResult},
  };
  for (const OpenFailure& f : failures) {
    for (const bool adopted : {false, true}) {
      SCOPED_TRACE(std::string(f.what) + (adopted ? ", adopted pair" : ", created pair"));
      const std::u16string name = u"Piano 1";
      if (adopted) {
        service.addPair(loopbackKey(name), name, loopbackIdentifier(name) + u"a");
        // E_FAIL with the pair present leads to adoption in a single attempt.
        service.queueAnswer({platform::kEFail, std::nullopt});
      }
      service.*f.knob = refused;
      const std::size_t removesBefore = service.removedKeys().size();

      EXPECT_EQ(create(name.c_str()), nullptr);
      EXPECT_EQ(platform::lastError(), static_cast<std::uint32_t>(refused));

      EXPECT_EQ(service.removedKeys().size() - removesBefore, adopted ? 0u : 1u);
      EXPECT_EQ(service.hasPair(loopbackKey(name)), adopted);
      EXPECT_EQ(service.activeSessions(), 0u);
      EXPECT_EQ(service.outstandingReferences(), 0);
      service.*f.knob = 0;
      // The failed open left the adopted pair in place, so the test removes it before the next
      // round.
      if (adopted) sendLoopbackConfig(removeCommand(name.c_str()), nullptr);
    }
  }
}

// The session is optional: the port opens without one, and the close must cope with its absence
// and still release everything.
TEST_F(WmsPortTest, SessionTrackerFailureIsIgnored) {
  service.sessionTrackerInitializeResult = platform::kEFail;
  WPort* port = create(u"Piano 1");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(service.activeSessions(), 0u);
  EXPECT_EQ(service.openConnections(), 1u);
  closeWmsPort(port);
  EXPECT_EQ(service.outstandingReferences(), 0);
}

TEST_F(WmsPortTest, WaitsForTheMidi1DevicesAtMostFortyRounds) {
  struct Case {
    std::uint64_t delayMs;
    std::uint64_t waitedMs;
  };
  // Found in the round after the delay has passed; after 40 rounds (39
  // pauses of 50 ms) the port opens anyway.
  for (const Case c : {Case{0, 0}, Case{1000, 1000}, Case{1020, 1050}, Case{60000, 39 * 50}}) {
    SCOPED_TRACE(c.delayMs);
    // With 1020 ms the round at 1000 ms still finds nothing and the one at 1050 ms does. With
    // 60000 ms the wait ends after 39 * 50 = 1950 ms.
    service.deviceDelayMs = c.delayMs;
    const std::uint64_t start = clock.clock.tickMs();
    WPort* port = create(u"Piano 1");
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(clock.clock.tickMs() - start, c.waitedMs);
    closeWmsPort(port);
  }
}

// Seven data bytes need two packets: six in the start packet 0x30160102, 0x03040506 and the last
// in the end packet 0x30310700. The service records them as separate sends. The empty and the null
// message return false and add nothing to the list.
TEST_F(WmsPortTest, SendEncodesEachPacketBySelf) {
  WPort* port = create(u"Piano 1");
  ASSERT_NE(port, nullptr);
  const std::uint8_t note[] = {0x90, 0x3C, 0x64};
  const std::uint8_t sysex[] = {0xF0, 1, 2, 3, 4, 5, 6, 7, 0xF7};
  EXPECT_TRUE(sendWmsPort(port, note, sizeof note));
  EXPECT_TRUE(sendWmsPort(port, sysex, sizeof sysex));
  EXPECT_FALSE(sendWmsPort(port, note, 0));
  EXPECT_FALSE(sendWmsPort(port, nullptr, 3));
  EXPECT_EQ(
      service.sentPackets(port->devicePath),
      (std::vector<std::vector<std::uint32_t>>{{0x20903C64}, {0x30160102, 0x03040506}, {0x30310700, 0x00000000}}));

  // A refused packet stops the message there.
  service.sendBudget = 4;
  // Three packets are on record from before, so a total of 4 means the first packet of this
  // message went out and the second was refused. The caller gets false although part of the
  // message has been sent.
  EXPECT_FALSE(sendWmsPort(port, sysex, sizeof sysex));
  EXPECT_EQ(service.sentPackets(port->devicePath).size(), 4u);
  closeWmsPort(port);
}

}  // namespace
}  // namespace korvel::wms
