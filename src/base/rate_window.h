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

// Called with each message before it is counted. When the window is over,
// ends it at `now` and returns the ended window's own rate (0 for the
// first, which has no start); nothing otherwise. One caller at a time per
// record, so relaxed loads and stores do.
inline std::optional<double> rollRateWindow(const RateWindow& window, std::uint64_t now) {
  constexpr auto kRelaxed = std::memory_order_relaxed;
  const std::uint64_t start = window.start.load(kRelaxed);
  if (now - start < kRateWindowMs) return std::nullopt;
  const double windowRate = start == 0 ? 0.0
                                       : static_cast<double>(window.count.load(kRelaxed)) * 1000.0 /
                                             static_cast<double>(now - start);
  window.rate.store(window.rate.load(kRelaxed) * 0.5 + windowRate * 0.5, kRelaxed);
  window.start.store(now, kRelaxed);
  window.count.store(0, kRelaxed);
  return windowRate;
}

}  // namespace korvel
