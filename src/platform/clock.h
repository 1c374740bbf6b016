// Time, read only through here: the millisecond tick (GetTickCount64) for
// everything the user sees, the performance counter for microsecond stamps,
// and sleeping. Tests install a clock they move by hand (tests/sim).
#pragma once

#include <cstdint>

#include "platform/seam.h"

namespace korvel::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the system started, never going backwards.
  virtual std::uint64_t tickMs() = 0;
  // The performance counter and its ticks per second.
  virtual std::int64_t counter() = 0;
  virtual std::int64_t frequency() = 0;
  virtual void sleepMs(std::uint32_t ms) = 0;
  // The tick and the counter together, for callers that need both per MIDI
  // message; where both come from one system clock, one read serves.
  virtual void tickAndCounter(std::uint64_t& ms, std::int64_t& count) {
    ms = tickMs();
    count = counter();
  }
};

template <>
Clock& realFacility<Clock>();

inline std::uint64_t tickMs() { return facility<Clock>().tickMs(); }
inline std::int64_t perfCounter() { return facility<Clock>().counter(); }
inline std::int64_t perfFrequency() { return facility<Clock>().frequency(); }
inline void sleepMs(std::uint32_t ms) { facility<Clock>().sleepMs(ms); }
inline void tickAndCounter(std::uint64_t& ms, std::int64_t& count) { facility<Clock>().tickAndCounter(ms, count); }

}  // namespace korvel::platform
