#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace korvel::platform {
namespace {

// The real clock's two readings must agree with each other and with the
// time that really passes, whichever counter serves on this machine.
TEST(RealClock, TickAndCounterFollowRealTime) {
  Clock& clock = realFacility<Clock>();
  const std::int64_t frequency = clock.frequency();
  ASSERT_GT(frequency, 1000000);
  std::uint64_t ms0 = 0, ms1 = 0;
  std::int64_t c0 = 0, c1 = 0;
  clock.tickAndCounter(ms0, c0);
  const auto wall0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  clock.tickAndCounter(ms1, c1);
  const double wallMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
  const double counterMs = static_cast<double>(c1 - c0) * 1000.0 / static_cast<double>(frequency);
  // Generous bounds: a busy machine may stall between neighbouring reads;
  // a counter read at the wrong rate is off by far more.
  EXPECT_NEAR(counterMs, wallMs, wallMs * 0.1 + 5.0);
  // The tick moves in steps of up to 16 ms, as GetTickCount64 does.
  EXPECT_NEAR(static_cast<double>(ms1 - ms0), wallMs, 30.0);
  EXPECT_LE(ms0, clock.tickMs());
}

}  // namespace
}  // namespace korvel::platform
