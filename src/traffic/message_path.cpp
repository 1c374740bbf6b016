#include "traffic/message_path.h"

#include <atomic>

#include "platform/clock.h"
#include "traffic/ump_encoding.h"

namespace korvel {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// A port's messages come from one delivery thread at a time, so its
// counters need no locked read-modify-write: a plain load and store is a
// third of the cost of the message's accounting. A reset that lands
// between the two is undone for that one counter.
template <class T, class V>
void bump(std::atomic<T>& field, V value) {
  field.store(field.load(kRelaxed) + static_cast<T>(value), kRelaxed);
}

bool removedByFilters(const Filters& filters, std::uint8_t status) {
  if (status == 0xF0) return filters.sysex;
  if (status < 0xF0) return (filters.channels & (1u << (status & 0x0F))) == 0;
  if (filters.clock && (status == 0xF8 || status == 0xFA || status == 0xFB || status == 0xFC)) return true;
  return filters.sense && status == 0xFE;
}

void rollWindow(Engine& engine, Engine::Port& port, std::uint64_t nowMs, std::uint64_t windowStart) {
  const double inst = windowStart == 0 ? 0.0
                                       : static_cast<double>(port.windowCount.load(kRelaxed)) * 1000.0 /
                                             static_cast<double>(nowMs - windowStart);
  port.rate.store(port.rate.load(kRelaxed) * 0.5 + inst * 0.5, kRelaxed);
  if (inst > port.peak.load(kRelaxed)) port.peak.store(inst, kRelaxed);
  if (engine.liveGuardEnabled.load(kRelaxed) &&
      inst > static_cast<double>(engine.liveMaxRate.load(kRelaxed)) && !port.flooded.load(kRelaxed)) {
    // floodedAt first: whoever sees the flag must not pair it with an old
    // trip time and clear the flood at once.
    port.floodedAt.store(nowMs, kRelaxed);
    port.flooded.store(true, std::memory_order_release);
  }
  port.windowStart.store(nowMs, kRelaxed);
  port.windowCount.store(0, kRelaxed);
}

void trackTempo(Engine::Port& port, std::uint64_t t0, std::uint64_t nowMs) {
  if (port.lastClockUs != 0) {
    const std::uint64_t dt = t0 - port.lastClockUs;
    if (dt > 500 && dt < 250000) {
      const double interval = static_cast<double>(dt);
      port.clockIntervalUs =
          port.clockIntervalUs <= 0.0 ? interval : port.clockIntervalUs * 0.95 + interval * 0.05;
      port.bpm.store(60000000.0 / (port.clockIntervalUs * 24.0), kRelaxed);
    } else if (dt >= 250000) {
      port.clockIntervalUs = 0.0;
    }
  }
  port.lastClockUs = t0;
  port.lastClockAt.store(nowMs, kRelaxed);
}

// nowMicros for a counter value already read.
std::uint64_t microsAt(const Engine& engine, std::int64_t counter) {
  const double elapsed = static_cast<double>(counter - engine.clockStart);
  return static_cast<std::uint64_t>(elapsed * 1000000.0 / static_cast<double>(engine.clockFrequency));
}

// Each clock read costs about as much as the rest of a message's
// accounting, so the monitor entry takes the time stamp just read.
void logMessageAt(Engine& engine, std::uint64_t timeUs, const std::uint8_t* data, std::int32_t length,
                  MonitorKind kind, std::int32_t id) {
  forEachUmpPacket(data, static_cast<std::size_t>(length), [&](const std::uint32_t* words, int count) {
    pushMonitorAt(engine, timeUs, words, count, kind, id);
  });
}

}  // namespace

void KORVEL_WINAPI receiveCallback(PortHandle, const std::uint8_t* data, std::uint32_t length, void* context) {
  auto* link = static_cast<PortLink*>(context);
  if (link == nullptr || link->engine == nullptr) return;
  const std::shared_ptr<Engine::Port> port = link->port.lock();
  if (!port) return;
  onPortData(*link->engine, *port, data, data == nullptr ? 0 : static_cast<std::int32_t>(length));
}

void onPortData(Engine& engine, Engine::Port& port, const std::uint8_t* data, std::int32_t length) {
  if (length <= 0 || data == nullptr) {
    if (port.live.load()) {
      port.lost.store(true);
      engine.reopenPending.store(true);
    }
    return;
  }

  std::uint64_t nowMs;
  std::int64_t counter;
  platform::tickAndCounter(nowMs, counter);
  const std::uint64_t t0 = microsAt(engine, counter);
  const std::uint8_t status = data[0];
  const auto size = static_cast<std::uint32_t>(length);

  const std::uint64_t windowStart = port.windowStart.load(kRelaxed);
  if (nowMs - windowStart >= 100) rollWindow(engine, port, nowMs, windowStart);

  bump(port.windowCount, 1);
  port.lastMessageAt.store(nowMs, kRelaxed);
  bump(port.msgs, 1);
  bump(port.bytes, size);

  if (status >= 0x80 && status <= 0xEF) {
    port.chSeen[status & 0x0F].store(nowMs, kRelaxed);
    // A note-on with velocity 0 is a note-off.
    if ((status & 0xF0) == 0x90 && length > 2 && data[2] != 0) bump(port.notes, 1);
  }

  if (status == 0xF8) trackTempo(port, t0, nowMs);

  if (port.flooded.load(kRelaxed)) {
    bump(port.dropped, 1);
    return;
  }

  Filters filters;
  std::int32_t id;
  Engine::JoinTargets joins;
  {
    std::lock_guard lock(port.lock);
    filters = port.filters;
    id = port.config.id;
    joins = port.joinTargets;
  }

  if (removedByFilters(filters, status)) {
    bump(port.blocked, 1);
    logMessageAt(engine, t0, data, length, MonitorKind::Blocked, id);
    return;
  }

  sendToPort(port, data, size);
  const std::uint64_t t1 = engine.nowMicros();
  const double lat = static_cast<double>(t1 - t0);
  bump(port.latSum, lat);
  bump(port.latCount, 1);
  if (lat > port.latMax.load(kRelaxed)) port.latMax.store(lat, kRelaxed);

  logMessageAt(engine, t1, data, length, MonitorKind::Passed, id);

  if (!joins) return;
  for (const auto& weak : *joins) {
    const std::shared_ptr<Engine::Port> target = weak.lock();
    if (target && target->live.load(kRelaxed) && !target->flooded.load(kRelaxed)) sendToPort(*target, data, size);
  }
}

void sendToPort(Engine::Port& port, const std::uint8_t* data, std::uint32_t length) {
  std::lock_guard lock(port.handleLock);
  if (port.handle != nullptr) sendEnginePort(port.handle, data, length);
}

bool sendWords(Engine& engine, std::int32_t portId, const std::uint32_t* words, int count) {
  const std::shared_ptr<Engine::Port> port = engine.findPort(portId);
  if (!port || count < 1 || count > 4 || words == nullptr) return false;

  const std::uint32_t w0 = words[0];
  std::uint8_t message[8];
  std::uint32_t length = 0;
  switch (w0 >> 28) {
    case 1:
    case 2: {
      const auto status = static_cast<std::uint8_t>(w0 >> 16);
      // A lone F0 would open a system exclusive message that nothing ever
      // closes; whole ones travel as type 3.
      if (status < 0x80 || status == 0xF0) return false;
      message[0] = status;
      message[1] = static_cast<std::uint8_t>((w0 >> 8) & 0x7F);
      message[2] = static_cast<std::uint8_t>(w0 & 0x7F);
      length = static_cast<std::uint32_t>(midiMessageLength(status));
      break;
    }
    case 3: {
      if (count < 2 || ((w0 >> 20) & 0x0F) != 0) return false;
      std::uint32_t k = (w0 >> 16) & 0x0F;
      if (k > 6) k = 6;
      const std::uint32_t w1 = words[1];
      const std::uint8_t payload[6] = {
          static_cast<std::uint8_t>(w0 >> 8),  static_cast<std::uint8_t>(w0),
          static_cast<std::uint8_t>(w1 >> 24), static_cast<std::uint8_t>(w1 >> 16),
          static_cast<std::uint8_t>(w1 >> 8),  static_cast<std::uint8_t>(w1)};
      message[0] = 0xF0;
      for (std::uint32_t i = 0; i < k; ++i) message[1 + i] = payload[i] & 0x7F;
      message[1 + k] = 0xF7;
      length = k + 2;
      break;
    }
    default:
      return false;
  }

  bool sent = false;
  {
    std::lock_guard lock(port->handleLock);
    sent = port->handle != nullptr && sendEnginePort(port->handle, message, length);
  }
  if (!sent) return false;
  pushMonitor(engine, words, count, MonitorKind::Sent, portId);
  return true;
}

}  // namespace korvel
