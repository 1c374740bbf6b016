/*
 * Drives createDriverPort, sendDriverPort and closeDriverPort against a simulated driver, with a
 * recorder as the receive callback. Each port has a reader thread, so the tests first wait for a
 * pending read or for recorded messages where the outcome depends on how far that thread has got.
 * After closing, several tests count the simulator's open handles and live events to show that
 * nothing was left behind. A recorder has to outlive its port, since the reader thread delivers
 * into it until close returns.
 */
#include "portengines/driver/driver_port.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/seam.h"
#include "platform/text.h"
#include "sim/receive_recorder.h"
#include "sim/sim_port_driver.h"

namespace korvel::driver {
namespace {

using Bytes = std::vector<std::uint8_t>;

class DriverPortTest : public ::testing::Test {
 protected:
  DriverPort* create(const std::u16string& name, sim::ReceiveRecorder& recorder) {
    return createDriverPort(name.c_str(), sim::ReceiveRecorder::callback, &recorder, 65535);
  }

  // The order of these two members matters: the simulator is built before the scope installs it
  // and destroyed only after the scope has ended.
  sim::SimPortDriver sim;
  platform::ScopedFacility<platform::DriverIo> scope{sim};
};

// setUp changes the simulator just before the create that must fail, and error is the code that
// create must leave behind.
struct CreateFailure {
  const char* what;
  std::function<void(sim::SimPortDriver&)> setUp;
  std::uint32_t error;
};

// "Piano" stays open throughout while each case tries "piano", so names that differ only in case
// collide. The first two cases fail before the name matters. Driver codes 52 and 80 both become
// kErrorAlreadyExists, whereas 1306 comes through as it is.
TEST_F(DriverPortTest, CreateFailuresLeaveTheirCodeAndNoHandle) {
  const CreateFailure cases[] = {
      {"no interface", [](sim::SimPortDriver& s) { s.setInterfacePresent(false); }, platform::kErrorFileNotFound},
      {"open refused", [](sim::SimPortDriver& s) { s.setOpenError(5); }, 5},
      {"duplicate answered 52", [](sim::SimPortDriver& s) { s.setDuplicateNameCode(52); },
       platform::kErrorAlreadyExists},
      {"duplicate answered 80", [](sim::SimPortDriver& s) { s.setDuplicateNameCode(80); },
       platform::kErrorAlreadyExists},
      {"any other driver code passes unchanged", [](sim::SimPortDriver& s) { s.setDuplicateNameCode(1306); },
       platform::kErrorRevisionMismatch},
  };
  sim::ReceiveRecorder owner;
  DriverPort* existing = create(u"Piano", owner);
  ASSERT_NE(existing, nullptr);
  for (const auto& c : cases) {
    c.setUp(sim);
    sim::ReceiveRecorder recorder;
    // Clears the code of the previous case, which could otherwise pass for this one's; the two
    // duplicate cases expect the same value.
    platform::setLastError(0);
    EXPECT_EQ(create(u"piano", recorder), nullptr) << c.what;
    EXPECT_EQ(platform::lastError(), c.error) << c.what;
    // The one handle left belongs to the existing port.
    EXPECT_EQ(sim.openHandles(), 1) << c.what << ": the refused handle was left open";
    // Lifts the two settings that would stop a later case before its name is compared. The
    // duplicate code needs no reset, as each later case sets its own.
    sim.setInterfacePresent(true);
    sim.setOpenError(0);
  }
  closeDriverPort(existing);
}

TEST_F(DriverPortTest, TheDriversPortLimitIsPassedOn) {
  // Held by pointer because the address of each recorder is its port's context: when the vector
  // grows, the pointers move but the recorders stay where they are.
  std::vector<std::unique_ptr<sim::ReceiveRecorder>> recorders;
  std::vector<DriverPort*> ports;
  for (std::uint32_t i = 0; i < sim::SimPortDriver::kMaxPorts; ++i) {
    recorders.push_back(std::make_unique<sim::ReceiveRecorder>());
    ports.push_back(create(asciiToUtf16("Port " + std::to_string(i)), *recorders.back()));
    ASSERT_NE(ports.back(), nullptr);
  }
  sim::ReceiveRecorder extra;
  EXPECT_EQ(create(u"One too many", extra), nullptr);
  EXPECT_EQ(platform::lastError(), platform::kErrorTooManyNames);
  for (DriverPort* p : ports) closeDriverPort(p);
  EXPECT_EQ(sim.openHandles(), 0);
  EXPECT_EQ(sim.liveEvents(), 0);
}

// The input is 128 bytes, or 64 units of 16 bits, low byte first. In "Piano é" the last letter is
// unit 6, so bytes 12 and 13 are E9 and 00 and the rest stay zero. Of seventy letters 63 are sent,
// filling bytes 0 to 125, and the last unit remains as a terminating zero.
TEST_F(DriverPortTest, CreateInputIsTheNameCutTo63UnitsAndZeroFilled) {
  const std::u16string seventy(70, u'x');
  for (const std::u16string& name : {std::u16string(u"Piano \u00e9"), seventy}) {
    sim::ReceiveRecorder recorder;
    DriverPort* port = create(name, recorder);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(platform::lastError(), 0u);
    const std::u16string sent = name.substr(0, 63);
    std::array<std::uint8_t, 128> expected{};
    for (std::size_t i = 0; i < sent.size(); ++i) {
      expected[2 * i] = static_cast<std::uint8_t>(sent[i] & 0xFF);
      expected[2 * i + 1] = static_cast<std::uint8_t>(sent[i] >> 8);
    }
    EXPECT_EQ(sim.lastCreateInput(), expected);
    EXPECT_EQ(sim.portNames(), std::vector<std::u16string>{sent});
    closeDriverPort(port);
  }
}

// A driver may answer every request as pending; the result is then collected
// from the overlapped record.
class DriverPortAnswers : public DriverPortTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DriverPortAnswers, CreatesAndSendsWhetherAnswersArePendingOrNot) {
  sim.setAnswerPending(GetParam());
  sim::ReceiveRecorder recorder;
  DriverPort* port = create(u"Piano", recorder);
  ASSERT_NE(port, nullptr);
  // 65536 bytes is the longest send accepted; one byte more is refused, as the bounds test below
  // shows.
  const Bytes longest(65536, 0x22);
  const Bytes note{0x90, 0x3C, 0x64};
  EXPECT_TRUE(sendDriverPort(port, note.data(), 3));
  EXPECT_TRUE(sendDriverPort(port, longest.data(), 65536));
  EXPECT_EQ(sim.writes(u"Piano"), (std::vector<Bytes>{note, longest}));
  closeDriverPort(port);
  EXPECT_EQ(sim.openHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Driver, DriverPortAnswers, ::testing::Bool());

TEST_F(DriverPortTest, SendsOutsideTheBoundsNeverReachTheDriver) {
  sim::ReceiveRecorder recorder;
  DriverPort* port = create(u"Piano", recorder);
  ASSERT_NE(port, nullptr);
  // The reader's own read is a request too. Once it is pending, the reader is idle and the count
  // taken below can only grow through a send.
  ASSERT_TRUE(sim.waitForPendingRead(u"Piano"));
  const Bytes big(65537, 0x22);
  const std::uint32_t before = sim.requests();
  EXPECT_FALSE(sendDriverPort(port, big.data(), 0));
  EXPECT_FALSE(sendDriverPort(port, big.data(), 65537));
  EXPECT_FALSE(sendDriverPort(port, nullptr, 3));
  EXPECT_FALSE(sendDriverPort(nullptr, big.data(), 3));
  EXPECT_EQ(sim.requests(), before);
  closeDriverPort(port);
}

// Three deliveries that match no message boundary must give three whole messages: the note begun
// by 90 3C ends with the 64 of the next delivery, and the system exclusive begun there ends with
// the F7 of the last. The parser's state therefore has to last from one read to the next.
TEST_F(DriverPortTest, ReaderDeliversWholeMessagesAcrossReads) {
  sim::ReceiveRecorder recorder;
  DriverPort* port = create(u"Piano", recorder);
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(sim.waitForPendingRead(u"Piano"));
  ASSERT_TRUE(sim.deliver(u"Piano", {0x90, 0x3C}));
  // Once the reader has asked again, the first two bytes have been taken, so the rest of the note
  // arrives in a separate read.
  ASSERT_TRUE(sim.waitForPendingRead(u"Piano"));
  ASSERT_TRUE(sim.deliver(u"Piano", {0x64, 0xF0, 0x01, 0x02}));
  ASSERT_TRUE(sim.deliver(u"Piano", {0xF7, 0x80, 0x3C, 0x00}));
  ASSERT_TRUE(recorder.waitForMessages(3));
  EXPECT_EQ(recorder.messages(),
            (std::vector<Bytes>{{0x90, 0x3C, 0x64}, {0xF0, 0x01, 0x02, 0xF7}, {0x80, 0x3C, 0x00}}));
  closeDriverPort(port);
  EXPECT_EQ(recorder.lost(), 0);
}

// beforeCreate is for faults the reader must meet from its very start, such as a failing wait;
// afterCreate acts on a port that is already open. messagesBefore is how many messages arrive
// ahead of the loss.
struct ReadFailure {
  const char* what;
  std::function<void(sim::SimPortDriver&)> beforeCreate;
  std::function<void(sim::SimPortDriver&)> afterCreate;
  std::size_t messagesBefore;
};

TEST_F(DriverPortTest, ADriverFailureGivesOneLostReportAndNothingAfter) {
  const ReadFailure cases[] = {
      {"the read in flight fails", [](sim::SimPortDriver&) {},
       [](sim::SimPortDriver& s) {
         ASSERT_TRUE(s.waitForPendingRead(u"Piano"));
         s.failRead(u"Piano", platform::kErrorGenFailure);
       },
       0},
      {"a read fails after data", [](sim::SimPortDriver&) {},
       [](sim::SimPortDriver& s) {
         ASSERT_TRUE(s.waitForPendingRead(u"Piano"));
         // F8 is a complete message in one byte, so it is delivered before the failure and
         // accounts for the 1 in this case.
         s.deliver(u"Piano", {0xF8});
         s.failRead(u"Piano", platform::kErrorGenFailure);
       },
       1},
      {"a read claims more bytes than the buffer holds", [](sim::SimPortDriver&) {},
       [](sim::SimPortDriver& s) {
         // The note itself is complete, yet none of it may be delivered, because the length
         // reported with it cannot be believed.
         s.setOverstatedReads(true);
         s.deliver(u"Piano", {0x90, 0x3C, 0x64});
       },
       0},
      // Nothing would ever be read again, so the port must not look alive.
      {"the wait fails", [](sim::SimPortDriver& s) { s.setWaitFails(true); }, [](sim::SimPortDriver&) {}, 0},
  };
  for (const auto& c : cases) {
    // A new simulator for each case, installed over the fixture's until the iteration ends, keeps
    // one case's fault settings out of the next.
    sim::SimPortDriver fresh;
    platform::ScopedFacility<platform::DriverIo> use(fresh);
    c.beforeCreate(fresh);
    sim::ReceiveRecorder recorder;
    DriverPort* port = create(u"Piano", recorder);
    ASSERT_NE(port, nullptr) << c.what;
    c.afterCreate(fresh);
    ASSERT_TRUE(recorder.waitForLost()) << c.what;
    EXPECT_EQ(recorder.messages().size(), c.messagesBefore) << c.what;
    // The driver works again and offers a whole note. A reader that had carried on after its loss
    // report would deliver it, and the message count below would rise.
    fresh.setWaitFails(false);
    fresh.deliver(u"Piano", {0x90, 0x3C, 0x64});
    closeDriverPort(port);
    // Still one after the close: closing a port that has already failed adds no second report.
    EXPECT_EQ(recorder.lost(), 1) << c.what;
    EXPECT_EQ(recorder.messages().size(), c.messagesBefore) << c.what;
    EXPECT_EQ(fresh.openHandles(), 0) << c.what;
    EXPECT_EQ(fresh.liveEvents(), 0) << c.what;
  }
}

// A read cancelled by close is not a driver failure, so no loss is reported. Waiting for the
// pending read first makes sure that there is one to cancel.
TEST_F(DriverPortTest, CloseCancelsThePendingReadWithoutACallback) {
  sim::ReceiveRecorder recorder;
  DriverPort* port = create(u"Piano", recorder);
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(sim.waitForPendingRead(u"Piano"));
  closeDriverPort(port);
  EXPECT_EQ(recorder.lost(), 0);
  EXPECT_TRUE(recorder.messages().empty());
  EXPECT_TRUE(sim.portNames().empty());
  EXPECT_EQ(sim.openHandles(), 0);
  EXPECT_EQ(sim.liveEvents(), 0);
}

// A driver that completes every read at once never lets the reader wait on
// the stop event; close must still end it.
TEST_F(DriverPortTest, CloseEndsAReaderWhoseReadsNeverPend) {
  // Set before the port exists, so that even the first read completes at once.
  sim.setEndlessData(true);
  sim::ReceiveRecorder recorder;
  DriverPort* port = create(u"Piano", recorder);
  ASSERT_NE(port, nullptr);
  // Two hundred messages show that the reader is in its loop of immediate reads when close is
  // called.
  ASSERT_TRUE(recorder.waitForMessages(200));
  closeDriverPort(port);
  EXPECT_EQ(recorder.lost(), 0);
  EXPECT_EQ(sim.openHandles(), 0);
}

}  // namespace
}  // namespace korvel::driver
