#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "traffic/device_fixture.h"
#include "traffic/monitor_log.h"
#include "traffic/watched_inputs.h"

namespace korvel {
namespace {

class WatchedInputsConcurrency : public DeviceFixture {
 protected:
  WatchedInputsConcurrency() {
    midi.setInputs({u"Keys", u"USB MIDI"});
    rescanDevices(engine);
    device = deviceByKey(u"USB MIDI#0");
  }
  std::shared_ptr<Engine::Device> device;
};

// The callback thread counts and logs while the worker rescans and the tick
// collects statistics and drains the monitor: nothing is lost or counted twice.
TEST_F(WatchedInputsConcurrency, DeliveryRescansAndTicksOverlap) {
  ASSERT_TRUE(watchDevice(engine, device->id, true));
  constexpr int kMessages = 3000;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    while (!done.load()) rescanDevices(engine);
  });
  std::thread sender([&] {
    for (int i = 0; i < kMessages; ++i) midi.sendShort(1, 0x00403C90u | (static_cast<std::uint32_t>(i % 128) << 8));
    midi.flush();
    done = true;
  });
  std::size_t logged = 0;
  while (!done.load()) {
    logged += drainMonitor(engine).entries.size();
    (void)collectDeviceStats(engine);
    clock.clock.advanceMs(33);
  }
  sender.join();
  worker.join();
  logged += drainMonitor(engine).entries.size();
  EXPECT_EQ(device->msgs, static_cast<std::uint64_t>(kMessages));
  EXPECT_EQ(logged, static_cast<std::size_t>(kMessages));
  EXPECT_EQ(deviceByKey(u"USB MIDI#0"), device);
}

// Watching on and off while buffers are in flight leaves every buffer with
// the record and the input closed.
TEST_F(WatchedInputsConcurrency, TogglingWhileSysexArrives) {
  std::atomic<bool> done{false};
  std::thread sender([&] {
    std::vector<std::uint8_t> sysex(10000, 0x22);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    while (!done.load()) {
      midi.sendLong(1, sysex);
      midi.sendShort(1, 0x00403C90);
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(watchDevice(engine, device->id, i % 2 == 0));
    (void)collectDeviceStats(engine);
  }
  done = true;
  sender.join();
  midi.flush();
  ASSERT_TRUE(watchDevice(engine, device->id, false));
  EXPECT_EQ(midi.openHandle(1), nullptr);
  EXPECT_EQ(device->inputHandle, nullptr);
  for (const auto& header : device->headers) EXPECT_EQ(header.dwFlags & platform::kMhdrPrepared, 0u);
}

// A callback that found `closing` clear and is about to queue its buffer
// again while the worker closes the input: the close waits for that
// re-queue, so the reset hands the buffer back and the input closes, and
// the record keeps no buffer with the system.
TEST_F(WatchedInputsConcurrency, ARequeueRacingTheCloseLeavesNothingQueued) {
  ASSERT_TRUE(watchDevice(engine, device->id, true));
  midi.blockCall("inAddBuffer");
  midi.blockCall("inUnprepareHeader");
  ASSERT_TRUE(midi.sendLong(1, {0xF0, 0x01, 0xF7}));
  midi.waitBlocked("inAddBuffer");

  std::thread closer([&] { EXPECT_TRUE(watchDevice(engine, device->id, false)); });
  // Without the lock the close runs through stop and reset to the unprepare
  // at once; with it, it waits for the re-queue.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (!midi.isBlocked("inUnprepareHeader") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  midi.allowCall("inAddBuffer");
  midi.waitBlocked("inUnprepareHeader");
  midi.allowCall("inUnprepareHeader");
  closer.join();
  midi.flush();

  EXPECT_EQ(device->inputHandle, nullptr);
  EXPECT_EQ(midi.openHandle(1), nullptr);
  for (const auto& header : device->headers) EXPECT_EQ(header.dwFlags & platform::kMhdrPrepared, 0u);
  EXPECT_EQ(device->msgs, 1u);
  ASSERT_TRUE(watchDevice(engine, device->id, true)) << "the input can be watched again";
}

}  // namespace
}  // namespace korvel
