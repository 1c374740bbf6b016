#include "traffic/monitor_log.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "base/ump_codec.h"
#include "engine/engine.h"

namespace korvel {

namespace {

// Each thread keeps to one shard, so its own entries keep their order.
std::size_t shardOfThisThread() {
  static std::atomic<std::size_t> nextShard{0};
  thread_local const std::size_t shard = nextShard.fetch_add(1, std::memory_order_relaxed) % MonitorLog::kShards;
  return shard;
}

// Entries are plain values: storage of the right size and alignment holds
// them as it is, and only entries already written are ever read.
static_assert(std::is_trivially_copyable_v<MonitorEntry> && std::is_trivially_destructible_v<MonitorEntry>);

MonitorRing newRing() {
  auto* ring = static_cast<MonitorEntry*>(std::malloc(sizeof(MonitorEntry) * MONITOR_CAPACITY));
  if (ring == nullptr) throw std::bad_alloc();
  return MonitorRing(ring);
}

struct RingView {
  const MonitorEntry* ring = nullptr;
  std::size_t head = 0;
  std::size_t count = 0;
  std::size_t taken = 0;
  const MonitorEntry& next() const {
    std::size_t i = head + taken;
    if (i >= MONITOR_CAPACITY) i -= MONITOR_CAPACITY;
    return ring[i];
  }
};

}  // namespace

void FreeMonitorRing::operator()(MonitorEntry* ring) const { std::free(ring); }

MonitorLog::MonitorLog() {
  for (Shard& shard : shards_) shard.ring = newRing();
}
MonitorLog::~MonitorLog() = default;

void MonitorLog::push(const MonitorEntry& entry) {
  Shard& shard = shards_[shardOfThisThread()];
  std::lock_guard lock(shard.monitorLock);
  if (shard.count >= MONITOR_CAPACITY) {
    shard.head = shard.head + 1 == MONITOR_CAPACITY ? 0 : shard.head + 1;
    --shard.count;
    ++shard.monitorLost;
  }
  std::size_t tail = shard.head + shard.count;
  if (tail >= MONITOR_CAPACITY) tail -= MONITOR_CAPACITY;
  shard.ring[tail] = entry;
  ++shard.count;
}

std::uint64_t MonitorLog::drain(std::vector<MonitorEntry>& out) {
  out.clear();
  std::lock_guard drainGuard(drainLock_);
  RingView views[kShards];
  std::size_t filled = 0;
  std::size_t total = 0;
  std::uint64_t lost = 0;
  for (std::size_t i = 0; i < kShards; ++i) {
    Shard& shard = shards_[i];
    std::lock_guard lock(shard.monitorLock);
    lost += shard.monitorLost;
    shard.monitorLost = 0;
    if (shard.count == 0) continue;
    // Once per shard that ever held entries; from then on the two rings
    // trade places.
    if (!spare_[i]) spare_[i] = newRing();
    std::swap(shard.ring, spare_[i]);
    views[filled] = RingView{spare_[i].get(), shard.head, shard.count, 0};
    total += shard.count;
    shard.head = 0;
    shard.count = 0;
    ++filled;
  }

  // Together the shards hold one queue's worth: what lies beyond the newest
  // MONITOR_CAPACITY entries is what a single full queue would have dropped.
  std::size_t skip = total > MONITOR_CAPACITY ? total - MONITOR_CAPACITY : 0;
  lost += skip;
  out.reserve(total - skip);
  if (filled == 1) {
    RingView& v = views[0];
    std::size_t start = v.head + skip;
    if (start >= MONITOR_CAPACITY) start -= MONITOR_CAPACITY;
    const std::size_t left = v.count - skip;
    const std::size_t first = std::min(left, MONITOR_CAPACITY - start);
    out.insert(out.end(), v.ring + start, v.ring + start + first);
    out.insert(out.end(), v.ring, v.ring + (left - first));
    return lost;
  }
  for (std::size_t n = 0; n < total; ++n) {
    RingView* best = nullptr;
    for (std::size_t i = 0; i < filled; ++i) {
      RingView& v = views[i];
      if (v.taken < v.count && (best == nullptr || v.next().timeUs < best->next().timeUs)) best = &v;
    }
    if (n >= skip) out.push_back(best->next());
    ++best->taken;
  }
  return lost;
}

std::size_t MonitorLog::size() {
  std::size_t total = 0;
  for (Shard& shard : shards_) {
    std::lock_guard lock(shard.monitorLock);
    total += shard.count;
  }
  return std::min(total, MONITOR_CAPACITY);
}

void pushMonitor(Engine& engine, const std::uint32_t* words, int count, MonitorKind kind, std::int32_t id) {
  pushMonitorAt(engine, engine.nowMicros(), words, count, kind, id);  // time taken before the lock
}

void pushMonitorAt(Engine& engine, std::uint64_t timeUs, const std::uint32_t* words, int count, MonitorKind kind,
                   std::int32_t id) {
  MonitorEntry entry;
  entry.timeUs = timeUs;
  const int n = count < 0 ? 0 : (count > 4 ? 4 : count);
  for (int i = 0; i < n; ++i) entry.words[i] = words[i];
  entry.count = static_cast<std::uint8_t>(n);
  entry.kind = static_cast<std::uint8_t>(kind);
  entry.id = id;
  engine.monitor.push(entry);
}

void logMessage(Engine& engine, const std::uint8_t* data, std::int32_t length, MonitorKind kind, std::int32_t id) {
  if (data == nullptr || length <= 0) return;
  forEachUmpPacket(data, static_cast<std::size_t>(length),
                   [&](const std::uint32_t* words, int count) { pushMonitor(engine, words, count, kind, id); });
}

void logMessageAt(Engine& engine, std::uint64_t timeUs, const std::uint8_t* data, std::int32_t length,
                  MonitorKind kind, std::int32_t id) {
  forEachUmpPacket(data, static_cast<std::size_t>(length), [&](const std::uint32_t* words, int count) {
    pushMonitorAt(engine, timeUs, words, count, kind, id);
  });
}

DrainedMonitor drainMonitor(Engine& engine) {
  DrainedMonitor d;
  d.lost = engine.monitor.drain(d.entries);
  return d;
}

std::uint64_t drainMonitor(Engine& engine, std::vector<MonitorEntry>& out) { return engine.monitor.drain(out); }

}  // namespace korvel
