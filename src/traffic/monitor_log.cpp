#include "traffic/monitor_log.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <new>

#include "base/ump_codec.h"
#include "engine/engine.h"

namespace korvel {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr std::size_t kSlotWords = 4;
constexpr unsigned kOffsetBits = 16;
constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << kOffsetBits) - 1;
static_assert(MONITOR_CAPACITY <= kOffsetMask);

// Each thread keeps to one ring, so its own entries keep their order.
std::size_t takeRing() {
  static std::atomic<std::size_t> ownTaken{0};
  static std::atomic<std::size_t> nextShared{0};
  if (ownTaken.load(kRelaxed) < MonitorLog::kOwnRings) {
    const std::size_t own = ownTaken.fetch_add(1, kRelaxed);
    if (own < MonitorLog::kOwnRings) return own;
  }
  return MonitorLog::kOwnRings + nextShared.fetch_add(1, kRelaxed) % MonitorLog::kSharedRings;
}

std::size_t ringOfThisThread() {
  thread_local const std::size_t ring = takeRing();
  return ring;
}

// Ring storage outlives the logs: tests and fuzz targets make an engine,
// and so a log, thousands of times, and megabytes fresh from the allocator
// each time cost more than all the rest of an engine. The storage is not
// written until entries are, so a ring costs memory only as far as it has
// been used. Never destroyed: a log may go during the program's exit.
class RingPool {
 public:
  std::uint64_t* take() {
    {
      std::lock_guard lock(lock_);
      if (!free_.empty()) {
        std::uint64_t* slots = free_.back();
        free_.pop_back();
        return slots;
      }
    }
    auto* slots = static_cast<std::uint64_t*>(std::malloc(sizeof(std::uint64_t) * kSlotWords * MONITOR_CAPACITY));
    if (slots == nullptr) throw std::bad_alloc();
    return slots;
  }
  void give(std::uint64_t* slots) {
    {
      std::lock_guard lock(lock_);
      // Two logs' worth: an engine made while another goes finds its rings.
      if (free_.size() < 2 * MonitorLog::kRings) {
        free_.push_back(slots);
        return;
      }
    }
    std::free(slots);
  }

 private:
  std::mutex lock_;
  std::vector<std::uint64_t*> free_;
};

RingPool& ringPool() {
  static RingPool* pool = new RingPool;
  return *pool;
}

std::uint64_t load(std::uint64_t& word) { return std::atomic_ref<std::uint64_t>(word).load(kRelaxed); }
void store(std::uint64_t& word, std::uint64_t value) { std::atomic_ref<std::uint64_t>(word).store(value, kRelaxed); }

std::uint64_t pair(std::uint32_t low, std::uint32_t high) { return low | std::uint64_t{high} << 32; }

MonitorEntry entryIn(std::uint64_t* slot) {
  MonitorEntry e;
  e.timeUs = load(slot[0]);
  const std::uint64_t words01 = load(slot[1]);
  const std::uint64_t words23 = load(slot[2]);
  const std::uint64_t rest = load(slot[3]);
  e.words[0] = static_cast<std::uint32_t>(words01);
  e.words[1] = static_cast<std::uint32_t>(words01 >> 32);
  e.words[2] = static_cast<std::uint32_t>(words23);
  e.words[3] = static_cast<std::uint32_t>(words23 >> 32);
  e.count = static_cast<std::uint8_t>(rest);
  e.kind = static_cast<std::uint8_t>(rest >> 8);
  e.id = static_cast<std::int32_t>(static_cast<std::uint32_t>(rest >> 32));
  return e;
}

std::uint64_t restOf(std::uint8_t count, std::uint8_t kind, std::int32_t id) {
  return count | std::uint64_t{kind} << 8 | std::uint64_t{static_cast<std::uint32_t>(id)} << 32;
}

struct Segment {
  std::size_t at = 0;
  std::size_t end = 0;
};

}  // namespace

MonitorLog::MonitorLog() {
  for (Ring& ring : rings_) ring.slots = ringPool().take();
}

MonitorLog::~MonitorLog() {
  for (Ring& ring : rings_) ringPool().give(ring.slots);
}

void MonitorLog::Ring::write(std::uint64_t timeUs, std::uint64_t words01, std::uint64_t words23, std::uint64_t rest) {
  const std::uint64_t state = written.load(kRelaxed);
  const std::uint64_t n = state >> kOffsetBits;
  std::uint64_t offset = state & kOffsetMask;
  // Nothing left to drain: no reader needs the old places, and the drain
  // that took the last entry was done reading their slots.
  if (next != 0 && taken.load(std::memory_order_acquire) == n) {
    next = 0;
    offset = (MONITOR_CAPACITY - n % MONITOR_CAPACITY) % MONITOR_CAPACITY;
  }
  // Announced before the slot is touched: a drain that read any of the new
  // words finds, after its own fence, that this entry had begun.
  begun.store(n + 1, kRelaxed);
  std::atomic_thread_fence(std::memory_order_release);
  std::uint64_t* slot = slots + next * kSlotWords;
  store(slot[0], timeUs);
  store(slot[1], words01);
  store(slot[2], words23);
  store(slot[3], rest);
  next = next + 1 == MONITOR_CAPACITY ? 0 : next + 1;
  written.store((n + 1) << kOffsetBits | offset, std::memory_order_release);
}

void MonitorLog::put(std::uint64_t timeUs, std::uint64_t words01, std::uint64_t words23, std::uint64_t rest) {
  const std::size_t index = ringOfThisThread();
  Ring& ring = rings_[index];
  const auto write = [&] {
    if (!ring.listed) {
      ring.listed = true;
      inUse_.fetch_or(std::uint32_t{1} << index, kRelaxed);
    }
    ring.write(timeUs, words01, words23, rest);
  };
  if (index < kOwnRings) {
    write();
    return;
  }
  std::lock_guard lock(ring.writeLock);
  write();
}

void MonitorLog::push(std::uint64_t timeUs, const std::uint32_t* words, int count, MonitorKind kind, std::int32_t id) {
  const int n = count < 0 ? 0 : (count > 4 ? 4 : count);
  std::uint32_t w[4] = {0, 0, 0, 0};
  for (int i = 0; i < n; ++i) w[i] = words[i];
  put(timeUs, pair(w[0], w[1]), pair(w[2], w[3]),
      restOf(static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(kind), id));
}

void MonitorLog::push(const MonitorEntry& e) {
  put(e.timeUs, pair(e.words[0], e.words[1]), pair(e.words[2], e.words[3]), restOf(e.count, e.kind, e.id));
}

std::uint64_t MonitorLog::drain(std::vector<MonitorEntry>& out) {
  out.clear();
  std::lock_guard drainGuard(drainLock_);
  struct Span {
    Ring* ring;
    std::uint64_t begin;
    std::uint64_t end;
    std::uint64_t offset;
  };
  Span spans[kRings];
  std::size_t filled = 0;
  std::uint64_t lost = 0;
  for (std::uint32_t used = inUse_.load(kRelaxed); used != 0; used &= used - 1) {
    Ring& ring = rings_[std::countr_zero(used)];
    const std::uint64_t state = ring.written.load(std::memory_order_acquire);
    const std::uint64_t end = state >> kOffsetBits;
    std::uint64_t begin = ring.taken.load(kRelaxed);
    if (end == begin) continue;
    // What the writer went past while nobody drained: a full ring drops
    // its oldest entries.
    if (end - begin > MONITOR_CAPACITY) {
      lost += end - MONITOR_CAPACITY - begin;
      begin = end - MONITOR_CAPACITY;
    }
    spans[filled++] = Span{&ring, begin, end, state & kOffsetMask};
  }

  // One ring's entries go straight out; several are gathered and merged.
  std::vector<MonitorEntry>& into = filled == 1 ? out : scratch_;
  into.clear();
  Segment segments[kRings];
  for (std::size_t i = 0; i < filled; ++i) {
    const Span& span = spans[i];
    const std::size_t at = into.size();
    const auto n = static_cast<std::size_t>(span.end - span.begin);
    into.reserve(at + n);
    const auto first = static_cast<std::size_t>((span.begin + span.offset) % MONITOR_CAPACITY);
    const std::size_t untilWrap = std::min(n, MONITOR_CAPACITY - first);
    for (std::size_t k = 0; k < untilWrap; ++k) into.push_back(entryIn(span.ring->slots + (first + k) * kSlotWords));
    for (std::size_t k = untilWrap; k < n; ++k)
      into.push_back(entryIn(span.ring->slots + (k - untilWrap) * kSlotWords));
    // Entry n shares its slot with entry n + MONITOR_CAPACITY: the ones
    // whose successor had begun by now may have been read half written,
    // and count as dropped by the full ring.
    std::atomic_thread_fence(std::memory_order_acquire);
    const std::uint64_t begun = span.ring->begun.load(kRelaxed);
    if (begun > span.begin + MONITOR_CAPACITY) {
      const auto overwritten = static_cast<std::size_t>(std::min(begun - MONITOR_CAPACITY, span.end) - span.begin);
      into.erase(into.begin() + static_cast<std::ptrdiff_t>(at),
                 into.begin() + static_cast<std::ptrdiff_t>(at + overwritten));
      lost += overwritten;
    }
    span.ring->taken.store(span.end, std::memory_order_release);
    segments[i] = Segment{at, into.size()};
  }
  if (filled <= 1) return lost;

  // Together the rings hold one queue's worth: what lies beyond the newest
  // MONITOR_CAPACITY entries is what a single full queue would have dropped.
  const std::size_t total = scratch_.size();
  const std::size_t skip = total > MONITOR_CAPACITY ? total - MONITOR_CAPACITY : 0;
  lost += skip;
  out.reserve(total - skip);
  for (std::size_t n = 0; n < total; ++n) {
    Segment* best = nullptr;
    for (std::size_t i = 0; i < filled; ++i) {
      Segment& s = segments[i];
      if (s.at < s.end && (best == nullptr || scratch_[s.at].timeUs < scratch_[best->at].timeUs)) best = &s;
    }
    if (n >= skip) out.push_back(scratch_[best->at]);
    ++best->at;
  }
  return lost;
}

std::size_t MonitorLog::size() {
  std::size_t total = 0;
  for (std::uint32_t used = inUse_.load(kRelaxed); used != 0; used &= used - 1) {
    const Ring& ring = rings_[std::countr_zero(used)];
    const std::uint64_t held =
        (ring.written.load(std::memory_order_acquire) >> kOffsetBits) - ring.taken.load(kRelaxed);
    total += static_cast<std::size_t>(std::min<std::uint64_t>(held, MONITOR_CAPACITY));
  }
  return std::min(total, MONITOR_CAPACITY);
}

void pushMonitor(Engine& engine, const std::uint32_t* words, int count, MonitorKind kind, std::int32_t id) {
  pushMonitorAt(engine, engine.nowMicros(), words, count, kind, id);  // time taken before the lock
}

void pushMonitorAt(Engine& engine, std::uint64_t timeUs, const std::uint32_t* words, int count, MonitorKind kind,
                   std::int32_t id) {
  engine.monitor.push(timeUs, words, count, kind, id);
}

void logMessage(Engine& engine, const std::uint8_t* data, std::int32_t length, MonitorKind kind, std::int32_t id) {
  if (data == nullptr || length <= 0) return;
  forEachUmpPacket(data, static_cast<std::size_t>(length),
                   [&](const std::uint32_t* words, int count) { pushMonitor(engine, words, count, kind, id); });
}

void logMessageAt(Engine& engine, std::uint64_t timeUs, const std::uint8_t* data, std::int32_t length, MonitorKind kind,
                  std::int32_t id) {
  forEachUmpPacket(data, static_cast<std::size_t>(length),
                   [&](const std::uint32_t* words, int count) { engine.monitor.push(timeUs, words, count, kind, id); });
}

DrainedMonitor drainMonitor(Engine& engine) {
  DrainedMonitor d;
  d.lost = engine.monitor.drain(d.entries);
  return d;
}

std::uint64_t drainMonitor(Engine& engine, std::vector<MonitorEntry>& out) { return engine.monitor.drain(out); }

}  // namespace korvel
