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

// The performance counter is read twice for every MIDI message, and the
// tick once. Where the kernel itself keeps time with the processor's
// time-stamp counter (it runs at one rate on every core there), reading that
// counter directly costs a third of a clock_gettime call, and the tick is
// worked out from the same read; elsewhere CLOCK_MONOTONIC in nanoseconds
// serves both. Either way the tick and the counter come from one clock, so
// a tick taken with a counter value never runs ahead of a later tickMs().
struct CounterSource {
  bool tsc = false;
  std::int64_t frequency = 1000000000;
  // With the time-stamp counter: the tick is startMs plus the counts since
  // startCount times msPerCount, a fraction of 2^64.
  std::uint64_t startCount = 0;
  std::uint64_t startMs = 0;
  std::uint64_t msPerCount = 0;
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
std::int64_t measureTscFrequency(Reading& end) {
  const Reading r0 = readTogether();
  timespec pause{0, 20000000};
  while (nanosleep(&pause, &pause) != 0) {
  }
  const Reading r1 = readTogether();
  if (r1.ns <= r0.ns || r1.tsc <= r0.tsc) return 0;
  end = r1;
  return static_cast<std::int64_t>(static_cast<double>(r1.tsc - r0.tsc) * 1e9 / static_cast<double>(r1.ns - r0.ns));
}
#endif

const CounterSource& counterSource() {
  static const CounterSource source = [] {
    CounterSource s;
#if defined(__x86_64__)
    if (kernelKeepsTimeWithTsc()) {
      Reading end{0, 0};
      const std::int64_t f = measureTscFrequency(end);
      if (f > 1000000) {
        s.tsc = true;
        s.frequency = f;
        s.startCount = end.tsc;
        s.startMs = end.ns / 1000000ull;
        s.msPerCount = static_cast<std::uint64_t>((static_cast<unsigned __int128>(1000) << 64) /
                                                  static_cast<unsigned __int128>(f));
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

std::uint64_t tickAt(const CounterSource& source, std::int64_t count) {
  if (!source.tsc) return static_cast<std::uint64_t>(count) / 1000000ull;
  // A core whose counter lags the calibrating one by a few counts is not
  // sent back before the start.
  const auto since =
      static_cast<std::uint64_t>(count) > source.startCount ? static_cast<std::uint64_t>(count) - source.startCount : 0;
  return source.startMs + static_cast<std::uint64_t>((static_cast<unsigned __int128>(since) * source.msPerCount) >> 64);
}

class PosixClock final : public Clock {
 public:
  std::uint64_t tickMs() override {
    const CounterSource& source = counterSource();
    return tickAt(source, readCounter(source));
  }
  std::int64_t counter() override { return readCounter(counterSource()); }
  std::int64_t frequency() override { return counterSource().frequency; }
  void tickAndCounter(std::uint64_t& ms, std::int64_t& count) override {
    const CounterSource& source = counterSource();
    count = readCounter(source);
    ms = tickAt(source, count);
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
