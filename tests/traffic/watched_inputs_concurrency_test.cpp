#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace korvel
