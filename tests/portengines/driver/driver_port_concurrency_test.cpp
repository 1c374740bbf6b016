#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/seam.h"
#include "platform/text.h"
#include "portengines/driver/driver_port.h"
#include "sim/sim_port_driver.h"

namespace korvel::driver {
namespace {

// The core frees the receive context as soon as close returns, so a callback
// after that would touch freed memory; this context notices it even without
// a sanitizer.
struct Context {
  std::atomic<bool> closed{false};
  std::atomic<int> afterClose{0};
  std::atomic<int> received{0};
  DriverPort* self = nullptr;
};

void KORVEL_WINAPI onData(PortHandle handle, const std::uint8_t* data, std::uint32_t length, void* context) {
  auto* c = static_cast<Context*>(context);
  if (c->closed.load()) c->afterClose.fetch_add(1);
  if (data == nullptr) return;
  c->received.fetch_add(1);
  // As the message path does: the message goes straight out of the port's
  // other side, from the reader thread.
  sendDriverPort(static_cast<DriverPort*>(handle), data, length);
}

TEST(DriverPortConcurrency, NoCallbackRunsAfterCloseWhileReadsDeliver) {
  sim::SimPortDriver sim;
  platform::ScopedFacility<platform::DriverIo> scope(sim);
  constexpr int kPorts = 4;
  constexpr int kRounds = 15;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);

  for (int round = 0; round < kRounds && std::chrono::steady_clock::now() < deadline; ++round) {
    std::vector<std::u16string> names;
    std::vector<std::unique_ptr<Context>> contexts;
    for (int i = 0; i < kPorts; ++i) {
      names.push_back(asciiToUtf16("Port " + std::to_string(i)));
      contexts.push_back(std::make_unique<Context>());
      contexts.back()->self = createDriverPort(names.back().c_str(), onData, contexts.back().get(), 65535);
      ASSERT_NE(contexts.back()->self, nullptr);
    }

    std::atomic<bool> stop{false};
    std::thread writer([&] {
      const std::vector<std::uint8_t> burst{0x90, 0x3C, 0x64, 0xF8, 0x3E, 0x64, 0xF0, 0x01, 0x02, 0xF7};
      while (!stop.load()) {
        for (const auto& name : names) sim.deliver(name, burst);
        std::this_thread::yield();
      }
    });
    // A driver failure in the middle of the traffic, on one port per round.
    sim.failRead(names[static_cast<std::size_t>(round % kPorts)], 31);

    for (auto& c : contexts) {
      for (int spin = 0; spin < 2000 && c->received.load() == 0; ++spin) std::this_thread::yield();
      closeDriverPort(c->self);
      c->closed.store(true);
    }
    stop.store(true);
    writer.join();
    for (auto& c : contexts) EXPECT_EQ(c->afterClose.load(), 0);
    contexts.clear();
    EXPECT_EQ(sim.openHandles(), 0);
  }
  EXPECT_EQ(sim.liveEvents(), 0);
}

}  // namespace
}  // namespace korvel::driver
