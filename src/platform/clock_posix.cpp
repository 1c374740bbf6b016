#include <time.h>

#include <fstream>
#include <string>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "platform/clock.h"

namespace korvel::platform {

namespace {

std::uint64_t readNs(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

// The performance counter is read twice for every MIDI message. Where the
// kernel itself keeps time with the processor's time-stamp counter (it runs
// at one rate on every core there), reading that counter directly costs a
// third of a clock_gettime call; elsewhere CLOCK_MONOTONIC in nanoseconds
// serves.
struct CounterSource {
  bool tsc = false;
  std::int64_t frequency = 1000000000;
};

#if defined(__x86_64__)
bool kernelKeepsTimeWithTsc() {
  std::ifstream in("/sys/devices/system/clocksource/clocksource0/current_clocksource");
  std::string name;
  return static_cast<bool>(in >> name) && name == "tsc";
}

// One CLOCK_MONOTONIC reading and the counter at the same moment: the
// counter is read on both sides of it, and of a few tries the one that no
// preemption split is kept. Over 20 ms, a stall of 2 ms between the two
// reads would put the rate 10 % off.
struct Reading {
  std::uint64_t ns;
  std::uint64_t tsc;
};

Reading readTogether() {
  Reading best{0, 0};
  std::uint64_t narrowest = ~0ull;
  for (int i = 0; i < 5; ++i) {
    const std::uint64_t before = __rdtsc();
    const std::uint64_t ns = readNs(CLOCK_MONOTONIC);
    const std::uint64_t after = __rdtsc();
    if (after >= before && after - before < narrowest) {
      narrowest = after - before;
      best = {ns, before + (after - before) / 2};
    }
  }
  return best;
}

// Counts the counter's ticks against CLOCK_MONOTONIC over 20 ms, once.
std::int64_t measureTscFrequency() {
  const Reading r0 = readTogether();
  timespec pause{0, 20000000};
  while (nanosleep(&pause, &pause) != 0) {
  }
  const Reading r1 = readTogether();
  if (r1.ns <= r0.ns || r1.tsc <= r0.tsc) return 0;
  return static_cast<std::int64_t>(static_cast<double>(r1.tsc - r0.tsc) * 1e9 / static_cast<double>(r1.ns - r0.ns));
}
#endif

const CounterSource& counterSource() {
  static const CounterSource source = [] {
    CounterSource s;
#if defined(__x86_64__)
    if (kernelKeepsTimeWithTsc()) {
      const std::int64_t f = measureTscFrequency();
      if (f > 1000000) {
        s.tsc = true;
        s.frequency = f;
      }
    }
#endif
    return s;
  }();
  return source;
}

std::int64_t readCounter(const CounterSource& source) {
#if defined(__x86_64__)
  if (source.tsc) return static_cast<std::int64_t>(__rdtsc());
#endif
  (void)source;
  return static_cast<std::int64_t>(readNs(CLOCK_MONOTONIC));
}

class PosixClock final : public Clock {
 public:
  // GetTickCount64 moves in steps of 10 to 16 ms; the coarse clock's steps
  // are finer than that and it costs a fifth of the precise one.
  std::uint64_t tickMs() override { return readNs(CLOCK_MONOTONIC_COARSE) / 1000000ull; }
  std::int64_t counter() override { return readCounter(counterSource()); }
  std::int64_t frequency() override { return counterSource().frequency; }
  void tickAndCounter(std::uint64_t& ms, std::int64_t& count) override {
    ms = tickMs();
    count = counter();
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
