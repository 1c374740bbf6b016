// The message rate of a port or a watched input, measured over windows of
// kRateWindowMs: each message counts into the current window; the first
// message after a window is over ends it, and the rate moves halfway to that
// window's own rate.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace korvel {

inline constexpr std::uint64_t kRateWindowMs = 100;
// Rates below this are shown as 0: a silent input's decaying rate would
// otherwise never quite reach it.
inline constexpr double kLowestShownRate = 0.05;

constexpr double shownRate(double rate) { return rate < kLowestShownRate ? 0.0 : rate; }

// The fields of one rate, as the port and the device records keep them.
struct RateWindow {
  std::atomic<std::uint64_t>& start;  // tick when the window began; 0 = never
  std::atomic<std::uint32_t>& count;  // messages in the window so far
  std::atomic<double>& rate;          // smoothed, messages per second
};

// Ends the window that began at `start` (as read for the test that it is
// over: a reset by another thread in between must not shorten it) at
// `now`: moves the rate halfway to the window's own rate, starts the next
// window, and returns the window's own rate (0 for the first, which has no
// start). Out of line: it runs once a window.
double endRateWindow(const RateWindow& window, std::uint64_t start, std::uint64_t now);

// Called with each message before it is counted: ends the window when it is
// over and returns its own rate; nothing otherwise. One caller at a time per
// record, so relaxed loads and stores do.
inline std::optional<double> rollRateWindow(const RateWindow& window, std::uint64_t now) {
  const std::uint64_t start = window.start.load(std::memory_order_relaxed);
  if (now - start < kRateWindowMs) return std::nullopt;
  return endRateWindow(window, start, now);
}

}  // namespace korvel
