/*
 * Closes one rate window and opens the next, for rollRateWindow.
 */
#include "base/rate_window.h"

namespace korvel {

double endRateWindow(const RateWindow& window, std::uint64_t start, std::uint64_t now) {
  constexpr auto kRelaxed = std::memory_order_relaxed;
  const double windowRate =
      start == 0 ? 0.0 : static_cast<double>(window.count.load(kRelaxed)) * 1000.0 / static_cast<double>(now - start);
  // From 40, a window of 10 messages in 200 ms (50 per second) gives 45.
  window.rate.store(window.rate.load(kRelaxed) * 0.5 + windowRate * 0.5, kRelaxed);
  window.start.store(now, kRelaxed);
  window.count.store(0, kRelaxed);
  return windowRate;
}

}  // namespace korvel
