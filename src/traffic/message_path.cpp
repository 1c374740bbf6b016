#include "traffic/message_path.h"

#include <atomic>

#include "base/rate_window.h"
#include "base/ump_codec.h"
#include "platform/clock.h"

namespace korvel {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// A port's messages come from one delivery thread at a time, so its
// counters need no locked read-modify-write: a plain load and store is a
// third of the cost of the message's accounting. A reset that lands
// between the two is undone for that one counter. While a network session
// feeds the port (`shared`), its thread delivers beside the port engine's,
// and the counters take a locked add so that neither loses the other's.
template <class T, class V>
void bump(std::atomic<T>& field, V value, bool shared) {
  if (shared) {
    field.fetch_add(static_cast<T>(value), kRelaxed);
  } else {
    field.store(field.load(kRelaxed) + static_cast<T>(value), kRelaxed);
  }
}

bool removedByFilters(const Filters& filters, std::uint8_t status) {
  if (status == 0xF0) return filters.sysex;
  if (status < 0xF0) return (filters.channels & (1u << (status & 0x0F))) == 0;
  if (filters.clock && (status == 0xF8 || status == 0xFA || status == 0xFB || status == 0xFC)) return true;
  return filters.sense && status == 0xFE;
}

// What a port's ended rate window means: a new peak, and a flood when the
// guard is on and the window went faster than the maximum rate.
void windowEnded(Engine& engine, Engine::Port& port, std::uint64_t nowMs, double windowRate) {
  if (windowRate > port.peak.load(kRelaxed)) port.peak.store(windowRate, kRelaxed);
  if (engine.liveGuardEnabled.load(kRelaxed) && windowRate > static_cast<double>(engine.liveMaxRate.load(kRelaxed)) &&
      !port.flooded.load(kRelaxed)) {
    // floodedAt first: whoever sees the flag must not pair it with an old
    // trip time and clear the flood at once.
    port.floodedAt.store(nowMs, kRelaxed);
    port.flooded.store(true, std::memory_order_release);
  }
}

// Clock ticks closer than this are no tempo (a burst), further apart than
// this the tempo is gone and starts afresh.
constexpr std::uint64_t kShortestClockIntervalUs = 500;
constexpr std::uint64_t kLongestClockIntervalUs = 250000;
// How far each clock interval moves the smoothed one, so the tempo shown
// follows a change within a beat or two without jittering.
constexpr double kTempoSmoothing = 0.05;

void trackTempo(Engine::Port& port, std::uint64_t t0, std::uint64_t nowMs) {
  const std::uint64_t lastClockUs = port.lastClockUs.load(kRelaxed);
  if (lastClockUs != 0) {
    const std::uint64_t dt = t0 - lastClockUs;
    if (dt > kShortestClockIntervalUs && dt < kLongestClockIntervalUs) {
      const double interval = static_cast<double>(dt);
      const double previous = port.clockIntervalUs.load(kRelaxed);
      const double smoothed =
          previous <= 0.0 ? interval : previous * (1.0 - kTempoSmoothing) + interval * kTempoSmoothing;
      port.clockIntervalUs.store(smoothed, kRelaxed);
      port.bpm.store(60000000.0 / (smoothed * 24.0), kRelaxed);
    } else if (dt >= kLongestClockIntervalUs) {
      port.clockIntervalUs.store(0.0, kRelaxed);
    }
  }
  port.lastClockUs.store(t0, kRelaxed);
  port.lastClockAt.store(nowMs, kRelaxed);
}

// Out of the port: to the port engine, and to the port's network session
// (never back to the participant `from`, when the message came from one).
void sendOut(Engine::Port& port, const std::uint8_t* data, std::uint32_t length, std::uint64_t timeUs,
             std::uint32_t from) {
  std::lock_guard lock(port.handleLock);
  if (port.handle != nullptr) sendEnginePort(port.handle, data, length);
  if (port.netOut != nullptr) port.netOut->push(data, length, timeUs, from);
}

// The road itself, for a program's message (logged as passed, from no
// participant) and for one from the network (logged as network in).
inline void runMessagePath(Engine& engine, Engine::Port& port, const std::uint8_t* data, std::int32_t length,
                           MonitorKind passedKind, std::uint32_t from) {
  std::uint64_t nowMs;
  std::int64_t counter;
  platform::tickAndCounter(nowMs, counter);
  const std::uint64_t t0 = engine.microsAt(counter);
  const std::uint8_t status = data[0];
  const auto size = static_cast<std::uint32_t>(length);
  const bool shared = port.networked.load(kRelaxed);

  if (const auto windowRate = rollRateWindow({port.windowStart, port.windowCount, port.rate}, nowMs)) {
    windowEnded(engine, port, nowMs, *windowRate);
  }

  bump(port.windowCount, 1, shared);
  port.lastMessageAt.store(nowMs, kRelaxed);
  bump(port.msgs, 1, shared);
  bump(port.bytes, size, shared);

  if (status >= 0x80 && status <= 0xEF) {
    port.chSeen[status & 0x0F].store(nowMs, kRelaxed);
    // A note-on with velocity 0 is a note-off.
    if ((status & 0xF0) == 0x90 && length > 2 && data[2] != 0) bump(port.notes, 1, shared);
  }

  if (status == 0xF8) trackTempo(port, t0, nowMs);

  if (port.flooded.load(kRelaxed)) {
    bump(port.dropped, 1, shared);
    return;
  }

  PortRoute route = unpackRoute(port.route.load(std::memory_order_acquire));
  Engine::JoinTargets joins;
  if (route.hasJoins) {
    std::lock_guard lock(port.lock);
    route.filters = port.filters;
    route.id = port.config.id;
    joins = port.joinTargets;
  }
  const Filters& filters = route.filters;
  const std::int32_t id = route.id;

  if (removedByFilters(filters, status)) {
    bump(port.blocked, 1, shared);
    logMessageAt(engine, t0, data, length, MonitorKind::Blocked, id);
    return;
  }

  sendOut(port, data, size, t0, from);
  const std::uint64_t t1 = engine.nowMicros();
  const double lat = static_cast<double>(t1 - t0);
  bump(port.latSum, lat, shared);
  bump(port.latCount, 1, shared);
  if (lat > port.latMax.load(kRelaxed)) port.latMax.store(lat, kRelaxed);

  logMessageAt(engine, t1, data, length, passedKind, id);

  if (!joins) return;
  for (const auto& weak : *joins) {
    const std::shared_ptr<Engine::Port> target = weak.lock();
    if (target && target->live.load(kRelaxed) && !target->flooded.load(kRelaxed)) {
      sendOut(*target, data, size, t0, from);
    }
  }
}

}  // namespace

void KORVEL_WINAPI receiveCallback(PortHandle, const std::uint8_t* data, std::uint32_t length, void* context) {
  auto* link = static_cast<PortLink*>(context);
  if (link == nullptr || link->engine == nullptr) return;
  if (link->record == nullptr || link->port.expired()) return;
  Engine::Port& port = *link->record;
  if (data == kDroppedMessages) {
    bump(port.dropped, length, port.networked.load(kRelaxed));
    return;
  }
  onPortData(*link->engine, port, data, data == nullptr ? 0 : static_cast<std::int32_t>(length));
}

void networkReceiveCallback(void* context, std::uint32_t participant, const std::uint8_t* data, std::uint32_t length) {
  auto* link = static_cast<PortLink*>(context);
  if (link == nullptr || link->engine == nullptr || data == nullptr || length == 0) return;
  const std::shared_ptr<Engine::Port> port = link->port.lock();
  if (!port) return;
  onNetworkData(*link->engine, *port, data, static_cast<std::int32_t>(length), participant);
}

void onPortData(Engine& engine, Engine::Port& port, const std::uint8_t* data, std::int32_t length) {
  if (length <= 0 || data == nullptr) {
    if (port.live.load()) {
      port.lost.store(true);
      engine.reopenPending.store(true);
    }
    return;
  }
  runMessagePath(engine, port, data, length, MonitorKind::Passed, 0);
}

void onNetworkData(Engine& engine, Engine::Port& port, const std::uint8_t* data, std::int32_t length,
                   std::uint32_t participant) {
  if (length <= 0 || data == nullptr) return;
  runMessagePath(engine, port, data, length, MonitorKind::NetworkIn, participant);
}

void sendToPort(Engine::Port& port, const std::uint8_t* data, std::uint32_t length) {
  sendOut(port, data, length, 0, 0);
}

bool sendWords(Engine& engine, std::int32_t portId, const std::uint32_t* words, int count) {
  const std::shared_ptr<Engine::Port> port = engine.findPort(portId);
  if (!port || count < 1 || count > 4 || words == nullptr) return false;

  const std::uint32_t w0 = words[0];
  Midi1Bytes decoded{0, 0};
  switch (umpMessageType(w0)) {
    case 1:
    case 2:
      // Whole system exclusive messages travel as type 3.
      decoded = decodeUmpMidi1(w0);
      break;
    case 3:
      if (count >= 2 && umpSysex7Form(w0) == 0) decoded = wholeUmpSysex7(w0, words[1]);
      break;
    default: break;
  }
  if (decoded.length == 0) return false;
  alignas(8) std::uint8_t message[8];
  storeMidi1(message, decoded.bytes);
  const std::uint32_t length = decoded.length;

  bool sent = false;
  {
    std::lock_guard lock(port->handleLock);
    sent = port->handle != nullptr && sendEnginePort(port->handle, message, length);
    // The test message reaches the port's network participants too.
    if (port->netOut != nullptr) port->netOut->push(message, length, engine.nowMicros(), 0);
  }
  if (!sent) return false;
  pushMonitor(engine, words, count, MonitorKind::Sent, portId);
  return true;
}

}  // namespace korvel
