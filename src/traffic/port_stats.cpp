#include "traffic/port_stats.h"

#include <algorithm>
#include <cmath>

#include "base/rate_window.h"
#include "platform/clock.h"

namespace korvel {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// A port quiet this long has its rate decay by kRateDecay for every
// kRateDecayStepMs since the last visit, at most kMostDecaySteps at once.
constexpr std::uint64_t kQuietBeforeDecayMs = 150;
constexpr double kRateDecay = 0.6;
constexpr double kRateDecayStepMs = 33.0;
constexpr double kMostDecaySteps = 30.0;
// A flood ends once the port has been quiet, and flooded, this long.
constexpr std::uint64_t kFloodQuietMs = 1000;
// No clock tick for this long: no tempo.
constexpr std::uint64_t kTempoGoneMs = 1500;

// Time since `then`. Delivery threads stamp messages while the visit runs,
// so `then` can lie a moment after `now`; that is no time at all, not an
// age of 584 million years.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return then < now ? now - then : 0; }

void ageStats(Engine& engine, Engine::Port& port, std::uint64_t now) {
  const std::uint64_t previous = port.rateDecayedAt.exchange(now);
  const std::uint64_t quietFor = since(now, port.lastMessageAt.load(kRelaxed));

  if (quietFor > kQuietBeforeDecayMs) {
    // Per elapsed time, whatever the caller's rhythm.
    double e = previous != 0 ? static_cast<double>(since(now, previous)) / kRateDecayStepMs : 1.0;
    e = std::min(e, kMostDecaySteps);
    port.rate.store(port.rate.load(kRelaxed) * std::pow(kRateDecay, e), kRelaxed);
  }

  if (port.flooded.load(std::memory_order_acquire) && engine.liveAutoReopen.load(kRelaxed) &&
      quietFor > kFloodQuietMs && since(now, port.floodedAt.load(kRelaxed)) > kFloodQuietMs) {
    port.windowStart.store(now, kRelaxed);
    port.windowCount.store(0, kRelaxed);
    port.flooded.store(false);
  }

  if (since(now, port.lastClockAt.load(kRelaxed)) > kTempoGoneMs) port.bpm.store(0.0, kRelaxed);
}

}  // namespace

std::vector<PortStats> collectPortStats(Engine& engine) {
  const std::uint64_t now = platform::tickMs();
  const auto ports = engine.snapshotPorts();
  std::vector<PortStats> out;
  out.reserve(ports.size());
  for (const auto& port : ports) {
    ageStats(engine, *port, now);

    PortStats s;
    std::shared_ptr<network::Session> session;
    {
      std::lock_guard lock(port->lock);
      s.config = port->config;
      s.error = port->error;
      session = port->session;
      s.networkError = port->networkError;
    }
    if (session) s.session = session->status();
    s.live = port->live.load();
    s.flooded = port->flooded.load();
    s.msgs = port->msgs.load(kRelaxed);
    s.bytes = port->bytes.load(kRelaxed);
    s.blocked = port->blocked.load(kRelaxed);
    s.dropped = port->dropped.load(kRelaxed);
    const double rate = port->rate.load(kRelaxed);
    s.rate = shownRate(rate);
    s.peak = port->peak.load(kRelaxed);
    const std::uint64_t latCount = port->latCount.load(kRelaxed);
    s.latAvg = latCount == 0 ? 0.0 : port->latSum.load(kRelaxed) / static_cast<double>(latCount);
    s.latMax = port->latMax.load(kRelaxed);
    s.bpm = port->bpm.load(kRelaxed);
    for (int ch = 0; ch < 16; ++ch) {
      const std::uint64_t seen = port->chSeen[ch].load(kRelaxed);
      const std::uint64_t age = seen == 0 ? 999999 : std::min<std::uint64_t>(since(now, seen), 999999);
      s.chAge[ch] = static_cast<std::int32_t>(age);
    }
    s.notes = port->notes.load(kRelaxed);
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace korvel
