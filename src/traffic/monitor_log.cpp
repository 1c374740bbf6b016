#include "traffic/monitor_log.h"

#include <algorithm>

#include "engine/engine.h"

namespace korvel {

MonitorLog::MonitorLog() : monitorLog(new MonitorEntry[MONITOR_CAPACITY]) {}

void MonitorLog::push(const MonitorEntry& entry) {
  std::lock_guard lock(monitorLock);
  if (count_ >= MONITOR_CAPACITY) {
    head_ = head_ + 1 == MONITOR_CAPACITY ? 0 : head_ + 1;
    --count_;
    ++monitorLost;
  }
  std::size_t tail = head_ + count_;
  if (tail >= MONITOR_CAPACITY) tail -= MONITOR_CAPACITY;
  monitorLog[tail] = entry;
  ++count_;
}

std::uint64_t MonitorLog::drain(std::vector<MonitorEntry>& out) {
  out.clear();
  std::lock_guard lock(monitorLock);
  out.reserve(count_);
  const std::size_t first = std::min(count_, MONITOR_CAPACITY - head_);
  out.insert(out.end(), monitorLog.get() + head_, monitorLog.get() + head_ + first);
  out.insert(out.end(), monitorLog.get(), monitorLog.get() + (count_ - first));
  head_ = 0;
  count_ = 0;
  const std::uint64_t lost = monitorLost;
  monitorLost = 0;
  return lost;
}

std::size_t MonitorLog::size() {
  std::lock_guard lock(monitorLock);
  return count_;
}

void pushMonitor(Engine& engine, const std::uint32_t* words, int count, MonitorKind kind, std::int32_t id) {
  MonitorEntry entry;
  entry.timeUs = engine.nowMicros();  // taken before the lock
  const int n = count < 0 ? 0 : (count > 4 ? 4 : count);
  for (int i = 0; i < n; ++i) entry.words[i] = words[i];
  entry.count = static_cast<std::uint8_t>(n);
  entry.kind = static_cast<std::uint8_t>(kind);
  entry.id = id;
  engine.monitor.push(entry);
}

DrainedMonitor drainMonitor(Engine& engine) {
  DrainedMonitor d;
  d.lost = engine.monitor.drain(d.entries);
  return d;
}

std::uint64_t drainMonitor(Engine& engine, std::vector<MonitorEntry>& out) { return engine.monitor.drain(out); }

}  // namespace korvel
