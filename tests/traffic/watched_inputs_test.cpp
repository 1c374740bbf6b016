#include "traffic/watched_inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "traffic/device_fixture.h"
#include "traffic/monitor_log.h"

namespace korvel {
namespace {

using Names = std::vector<std::string>;

class WatchedInputs : public DeviceFixture {
 protected:
  WatchedInputs() {
    midi.setInputs({u"Keys", u"USB MIDI"});
    rescanDevices(engine);
    device = deviceByKey(u"USB MIDI#0");
  }

  void watch() {
    ASSERT_TRUE(watchDevice(engine, device->id, true));
    drainMonitor(engine);
    midi.clearCalls();
  }

  std::shared_ptr<Engine::Device> device;
};

TEST_F(WatchedInputs, WatchingOpensTheInputWithTwoQueuedBuffersOnce) {
  ASSERT_TRUE(watchDevice(engine, device->id, true));
  EXPECT_EQ(midi.callNames(),
            (Names{"inOpen", "inPrepareHeader", "inAddBuffer", "inPrepareHeader", "inAddBuffer", "inStart"}));
  EXPECT_EQ(midi.calls()[0].index, 1u);
  EXPECT_TRUE(device->watching);
  EXPECT_EQ(device->inputHandle, midi.openHandle(1));
  EXPECT_EQ(midi.queuedBuffers(1), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(device->buffers[i].size(), INPUT_BUFFER_SIZE);
    EXPECT_EQ(device->headers[i].lpData, device->buffers[i].data());
    EXPECT_EQ(device->headers[i].dwBufferLength, INPUT_BUFFER_SIZE);
  }

  midi.clearCalls();
  EXPECT_TRUE(watchDevice(engine, device->id, true));
  EXPECT_TRUE(midi.callNames().empty());
}

TEST_F(WatchedInputs, RefusesUnknownDevicesAStoppedEngineAndAFailedOpen) {
  EXPECT_FALSE(watchDevice(engine, 999, true));
  EXPECT_FALSE(watchDevice(engine, 999, false));

  midi.setOpenResult(4);
  EXPECT_FALSE(watchDevice(engine, device->id, true));
  EXPECT_FALSE(device->watching);
  EXPECT_EQ(device->inputHandle, nullptr);
  EXPECT_EQ(midi.callNames(), (Names{"inOpen"}));
  midi.setOpenResult(0);

  built.stop();
  midi.clearCalls();
  EXPECT_FALSE(watchDevice(engine, device->id, true));
  EXPECT_FALSE(watchDevice(engine, device->id, false));
  EXPECT_TRUE(midi.callNames().empty());
}

TEST_F(WatchedInputs, UnwatchingAnInputThatIsNotOpenCallsNoWinmmFunction) {
  EXPECT_TRUE(watchDevice(engine, device->id, false));
  EXPECT_TRUE(midi.callNames().empty());
}

TEST_F(WatchedInputs, UnwatchingClosesWithoutRequeuingTheBuffersTheResetHandsBack) {
  watch();
  ASSERT_TRUE(watchDevice(engine, device->id, false));
  EXPECT_EQ(midi.callNames(), (Names{"inStop", "inReset", "inUnprepareHeader", "inUnprepareHeader", "inClose"}));
  EXPECT_FALSE(device->watching);
  EXPECT_EQ(device->inputHandle, nullptr);
  EXPECT_EQ(midi.openHandle(1), nullptr);
  EXPECT_EQ(device->headers[0].dwFlags & platform::kMhdrPrepared, 0u);
  EXPECT_EQ(device->buffers[0].size(), INPUT_BUFFER_SIZE) << "the buffers stay with the record";
  EXPECT_EQ(device->msgs, 0u) << "empty buffers handed back are not messages";

  // And the input can be watched again.
  midi.clearCalls();
  ASSERT_TRUE(watchDevice(engine, device->id, true));
  EXPECT_EQ(midi.callNames().front(), "inOpen");
  EXPECT_FALSE(device->closing);
}

// The system still holding a buffer at the close (a re-queue that came in
// after the reset) is reset again, so the input closes and nothing of the
// record stays queued.
TEST_F(WatchedInputs, ABufferStillQueuedAtTheCloseIsResetAgain) {
  watch();
  midi.blockCall("inUnprepareHeader");
  std::thread closer([&] { EXPECT_TRUE(watchDevice(engine, device->id, false)); });
  midi.waitBlocked("inUnprepareHeader");
  ASSERT_EQ(midi.inAddBuffer(device->inputHandle, &device->headers[0]), 0u);
  midi.allowCall("inUnprepareHeader");
  closer.join();
  EXPECT_EQ(device->inputHandle, nullptr);
  EXPECT_EQ(midi.openHandle(1), nullptr);
  for (const auto& header : device->headers) EXPECT_EQ(header.dwFlags & platform::kMhdrPrepared, 0u);
  const Names calls = midi.callNames();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "inReset"), 2);
}

// An input that would not close keeps its handle: the record stays in the
// table while the system may still call into it, and watching it again
// finishes the close first.
TEST_F(WatchedInputs, AnInputThatWouldNotCloseKeepsItsRecord) {
  watch();
  midi.setCallResult("inClose", platform::kMidiErrStillPlaying);
  ASSERT_TRUE(watchDevice(engine, device->id, false));
  EXPECT_FALSE(device->watching);
  EXPECT_NE(device->inputHandle, nullptr);
  const Names calls = midi.callNames();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "inClose"), 3);
  midi.unplugInput(1);
  rescanDevices(engine);
  EXPECT_EQ(deviceByKey(u"USB MIDI#0"), device);

  midi.setCallResult("inClose", 0);
  midi.addInput(u"USB MIDI");
  rescanDevices(engine);
  ASSERT_TRUE(watchDevice(engine, device->id, true));
  EXPECT_TRUE(device->watching);
  EXPECT_EQ(midi.queuedBuffers(1), 2u);
}

TEST_F(WatchedInputs, StoppingTheEngineClosesWatchedInputsAndKeepsTheTable) {
  watch();
  engine.stopEngine();
  EXPECT_FALSE(device->watching);
  EXPECT_EQ(device->inputHandle, nullptr);
  EXPECT_EQ(midi.openHandle(1), nullptr);
  EXPECT_EQ(keys(), (std::vector<std::u16string>{u"Keys#0", u"USB MIDI#0"}));
}

TEST_F(WatchedInputs, ShortMessagesAreCountedAndLoggedAsOneWord) {
  struct Case {
    const char* what;
    std::uint32_t packed;
    std::uint64_t msgs;
    std::uint32_t word;  // 0 = nothing logged
  };
  const Case cases[] = {
      {"note on", 0x00403C90, 1, 0x20903C40},
      {"program change, second data byte ignored", 0x00557FC5, 1, 0x20C57F00},
      {"status below 0x80", 0x00403C40, 0, 0},
      {"timing clock", 0x000000F8, 1, 0x10F80000},
  };
  watch();
  std::uint64_t expectedMsgs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(midi.sendShort(1, c.packed));
    midi.flush();
    expectedMsgs += c.msgs;
    EXPECT_EQ(device->msgs, expectedMsgs);
    const auto drained = drainMonitor(engine);
    if (c.word == 0) {
      EXPECT_TRUE(drained.entries.empty());
      continue;
    }
    ASSERT_EQ(drained.entries.size(), 1u);
    EXPECT_EQ(drained.entries[0].count, 1);
    EXPECT_EQ(drained.entries[0].words[0], c.word);
    EXPECT_EQ(drained.entries[0].kind, static_cast<std::uint8_t>(MonitorKind::Watched));
    EXPECT_EQ(drained.entries[0].id, device->id);
  }
}

TEST_F(WatchedInputs, ALongSysexArrivesInTwoBuffersAndReachesNoPort) {
  const auto port = addPortRecord(u"Piano 1");
  watch();
  std::vector<std::uint8_t> sysex(9000, 0x11);
  sysex.front() = 0xF0;
  sysex.back() = 0xF7;
  ASSERT_TRUE(midi.sendLong(1, sysex));
  midi.flush();

  EXPECT_EQ(device->msgs, 2u);
  EXPECT_EQ(midi.droppedBytes(), 0u);
  EXPECT_EQ(midi.queuedBuffers(1), 2u) << "both buffers go back to the system";
  const auto drained = drainMonitor(engine);
  // 8191 payload bytes in packets of six, then the 808-byte rest, which does
  // not begin with F0, as a single word.
  ASSERT_EQ(drained.entries.size(), 1366u + 1u);
  EXPECT_EQ(drained.entries.front().words[0] >> 20, 0x301u) << "a starting sysex packet";
  EXPECT_EQ(drained.entries.back().count, 1);
  for (const auto& e : drained.entries) {
    EXPECT_EQ(e.kind, static_cast<std::uint8_t>(MonitorKind::Watched));
    EXPECT_EQ(e.id, device->id);
  }
  EXPECT_EQ(port->msgs, 0u);
  EXPECT_EQ(port->bytes, 0u);
  EXPECT_EQ(port->windowCount, 0u);
}

// A bad system exclusive message comes back through MIM_LONGERROR with its
// buffer: the buffer is queued again and nothing of it is counted, so
// system exclusive goes on arriving after any number of them.
TEST_F(WatchedInputs, BuffersOfABadSysexGoBackUncounted) {
  watch();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(midi.sendLongError(1, {0xF0, 0x7E, 0x01}));
  midi.flush();
  EXPECT_EQ(midi.queuedBuffers(1), 2u);
  EXPECT_EQ(device->msgs, 0u);
  EXPECT_TRUE(drainMonitor(engine).entries.empty());

  ASSERT_TRUE(midi.sendLong(1, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}));
  midi.flush();
  EXPECT_EQ(device->msgs, 1u);
  EXPECT_EQ(midi.droppedBytes(), 0u);
  EXPECT_EQ(drainMonitor(engine).entries.size(), 1u);
}

TEST_F(WatchedInputs, BuffersTheCallbackIsHandedAreCheckedBeforeTheyAreRead) {
  watch();
  // A header that is not one of the device's own is neither read nor queued.
  std::vector<char> other(16, 0x12);
  platform::MidiHeader foreign{};
  foreign.lpData = other.data();
  foreign.dwBufferLength = 16;
  foreign.dwBytesRecorded = 16;
  inputCallback(device->inputHandle, platform::kMimLongData, reinterpret_cast<std::uintptr_t>(device.get()),
                reinterpret_cast<std::uintptr_t>(&foreign), 0);
  EXPECT_EQ(device->msgs, 0u);
  EXPECT_TRUE(midi.callNames().empty());

  // A recorded count beyond the buffer is held to the buffer's length.
  platform::MidiHeader& own = device->headers[0];
  device->buffers[0][0] = static_cast<char>(0xF0);
  own.dwBytesRecorded = 100000;
  inputCallback(device->inputHandle, platform::kMimLongData, reinterpret_cast<std::uintptr_t>(device.get()),
                reinterpret_cast<std::uintptr_t>(&own), 0);
  EXPECT_EQ(device->msgs, 1u);
  EXPECT_EQ(drainMonitor(engine).entries.size(), 1366u);
  EXPECT_EQ(own.dwBytesRecorded, 0u);
}

TEST_F(WatchedInputs, RateFollowsTheHundredMillisecondWindow) {
  watch();
  for (int i = 0; i < 10; ++i) midi.sendShort(1, 0x00403C90);
  midi.flush();
  EXPECT_DOUBLE_EQ(device->rate.load(), 0.0) << "the first window has no rate yet";
  clock.clock.advanceMs(200);
  midi.sendShort(1, 0x00403C90);
  midi.flush();
  EXPECT_DOUBLE_EQ(device->rate.load(), 25.0) << "half of 10 messages in 200 ms";
  EXPECT_DOUBLE_EQ(collectDeviceStats(engine)[1].rate, 25.0);
  EXPECT_TRUE(collectDeviceStats(engine)[1].watch);
}

TEST_F(WatchedInputs, NothingIsCountedOnceClosingIsSet) {
  device->closing = true;
  const std::uint8_t note[3] = {0x90, 0x3C, 0x40};
  onInputData(engine, *device, note, 3);
  onInputData(engine, *device, note, 0);
  device->closing = false;
  onInputData(engine, *device, note, -1);
  EXPECT_EQ(device->msgs, 0u);
  EXPECT_TRUE(drainMonitor(engine).entries.empty());
}

TEST_F(WatchedInputs, ARecordTheLastRescanDidNotFindIsNotOpenedAgain) {
  watch();
  midi.unplugInput(1);
  rescanDevices(engine);
  ASSERT_TRUE(watchDevice(engine, device->id, false));
  midi.addInput(u"Other");  // now holds the index the record remembers
  midi.clearCalls();
  EXPECT_FALSE(watchDevice(engine, device->id, true));
  EXPECT_TRUE(midi.callNames().empty());
}

TEST_F(WatchedInputs, BusyTextsNameTheInputWhileItsCallsBlock) {
  struct Case {
    const char* call;
    bool on;
    std::u16string text;
  };
  const Case cases[] = {
      {"inOpen", true, u"opening \u201CUSB MIDI\u201D"},
      {"inClose", false, u"closing \u201CUSB MIDI\u201D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    midi.blockCall(c.call);
    bool result = false;
    std::thread worker([&] { result = watchDevice(engine, device->id, c.on); });
    midi.waitBlocked(c.call);
    clock.clock.advanceMs(kNotAnsweringMs);
    const Health busy = engine.health();
    EXPECT_EQ(busy.busyWith, c.text);
    EXPECT_EQ(busy.busyMs, kNotAnsweringMs);
    EXPECT_FALSE(busy.answering);
    midi.allowCall(c.call);
    worker.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(engine.health().busyWith, u"");
    EXPECT_TRUE(engine.health().answering);
  }
}

}  // namespace
}  // namespace korvel
