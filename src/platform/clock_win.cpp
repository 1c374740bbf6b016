/*
 * Answers the Clock interface straight from Win32. The combined tick-and-counter read is left to
 * the base class, which makes two separate reads, the tick first and the counter after it.
 */
#include <windows.h>

#include "platform/clock.h"

namespace korvel::platform {

namespace {

class WindowsClock final : public Clock {
 public:
  std::uint64_t tickMs() override { return ::GetTickCount64(); }
  std::int64_t counter() override {
    LARGE_INTEGER v;
    ::QueryPerformanceCounter(&v);
    return v.QuadPart;
  }
  std::int64_t frequency() override {
    LARGE_INTEGER v;
    ::QueryPerformanceFrequency(&v);
    return v.QuadPart;
  }
  void sleepMs(std::uint32_t ms) override { ::Sleep(ms); }
};

}  // namespace

template <>
Clock& realFacility<Clock>() {
  static WindowsClock clock;
  return clock;
}

}  // namespace korvel::platform
