#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace korvel::platform {
namespace {

// The real clock's two readings must agree with each other and with the
// time that really passes, whichever counter serves on this machine.
TEST(RealClock, TickAndCounterFollowRealTime) {
  using Ms = std::chrono::duration<double, std::milli>;
  Clock& clock = realFacility<Clock>();
  const std::int64_t frequency = clock.frequency();
  ASSERT_GT(frequency, 1000000);
  std::uint64_t ms0 = 0, ms1 = 0;
  std::int64_t c0 = 0, c1 = 0;
  // The real time is read on both sides of each of the clock's readings: a
  // busy machine that stalls between neighbouring reads widens the outer
  // span and shortens the inner one, but the clock's own span stays between.
  const auto before0 = std::chrono::steady_clock::now();
  clock.tickAndCounter(ms0, c0);
  const auto after0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto before1 = std::chrono::steady_clock::now();
  clock.tickAndCounter(ms1, c1);
  const auto after1 = std::chrono::steady_clock::now();
  const double inner = Ms(before1 - after0).count(), outer = Ms(after1 - before0).count();
  const double counterMs = static_cast<double>(c1 - c0) * 1000.0 / static_cast<double>(frequency);
  // A counter read at the wrong rate is off by far more than 2 %.
  EXPECT_GE(counterMs, inner * 0.98);
  EXPECT_LE(counterMs, outer * 1.02);
  // The tick moves in steps of up to 16 ms, as GetTickCount64 does.
  const double tickMs = static_cast<double>(ms1 - ms0);
  EXPECT_GE(tickMs, inner - 17.0);
  EXPECT_LE(tickMs, outer + 17.0);
  EXPECT_LE(ms0, clock.tickMs());
}

}  // namespace
}  // namespace korvel::platform
