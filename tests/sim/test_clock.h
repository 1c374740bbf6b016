// A clock that tests move by hand. Sleeping advances it by the time slept,
// so code that waits in a loop runs through its waits at once.
#pragma once

#include <atomic>

#include "platform/clock.h"

namespace korvel::sim {

class TestClock final : public platform::Clock {
 public:
  // Starts well away from 0, which many fields use as "never".
  explicit TestClock(std::uint64_t startMs = 1000000) : ms_(startMs), us_(startMs * 1000) {}

  std::uint64_t tickMs() override { return ms_.load(); }
  // The counter runs in microseconds.
  std::int64_t counter() override { return static_cast<std::int64_t>(us_.load()); }
  std::int64_t frequency() override { return 1000000; }
  void sleepMs(std::uint32_t ms) override {
    sleeps_.fetch_add(1);
    advanceMs(ms);
  }

  void advanceMs(std::uint64_t ms) {
    ms_.fetch_add(ms);
    us_.fetch_add(ms * 1000);
  }
  // Moves only the microsecond counter (and the tick by whole milliseconds
  // passed), for sub-millisecond timings.
  void advanceUs(std::uint64_t us) {
    const std::uint64_t before = us_.fetch_add(us);
    ms_.fetch_add((before + us) / 1000 - before / 1000);
  }
  void setMs(std::uint64_t ms) { ms_.store(ms); }
  int sleeps() const { return sleeps_.load(); }

 private:
  std::atomic<std::uint64_t> ms_;
  std::atomic<std::uint64_t> us_;
  std::atomic<int> sleeps_{0};
};

// Installs a TestClock for the life of the object.
class ScopedTestClock {
 public:
  explicit ScopedTestClock(std::uint64_t startMs = 1000000) : clock(startMs), scope_(clock) {}
  TestClock clock;

 private:
  platform::ScopedFacility<platform::Clock> scope_;
};

}  // namespace korvel::sim
