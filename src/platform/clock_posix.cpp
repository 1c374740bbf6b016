#include <time.h>

#include "platform/clock.h"

namespace korvel::platform {

namespace {

std::uint64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

class PosixClock final : public Clock {
 public:
  std::uint64_t tickMs() override { return monotonicNs() / 1000000ull; }
  std::int64_t counter() override { return static_cast<std::int64_t>(monotonicNs()); }
  std::int64_t frequency() override { return 1000000000; }
  void tickAndCounter(std::uint64_t& ms, std::int64_t& count) override {
    const std::uint64_t ns = monotonicNs();
    ms = ns / 1000000ull;
    count = static_cast<std::int64_t>(ns);
  }
  void sleepMs(std::uint32_t ms) override {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
  }
};

}  // namespace

template <>
Clock& realFacility<Clock>() {
  static PosixClock clock;
  return clock;
}

}  // namespace korvel::platform
