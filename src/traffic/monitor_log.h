// The monitor log: the engine-wide queue of recent messages, each recorded
// as the UMP words of one packet, that the tick carries to the page. Fixed
// rings, made with the log, so pushing never allocates: a port engine's
// real-time thread may push.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace korvel {

// NetworkIn: a message from a network participant that passed the port.
enum class MonitorKind : std::uint8_t { Passed = 0, Blocked = 1, Watched = 3, Sent = 4, NetworkIn = 5 };

struct MonitorEntry {
  std::uint64_t timeUs = 0;  // nowMicros when pushed
  std::uint32_t words[4] = {0, 0, 0, 0};
  std::uint8_t count = 0;  // valid words
  std::uint8_t kind = 0;   // a MonitorKind
  std::int32_t id = 0;     // port id, or device id for Watched
};

inline constexpr std::size_t MONITOR_CAPACITY = 20000;

// A ring's storage comes straight from the allocator and is not written
// until entries are: it costs memory only as far as a shard has been used.
struct FreeMonitorRing {
  void operator()(MonitorEntry* ring) const;
};
using MonitorRing = std::unique_ptr<MonitorEntry[], FreeMonitorRing>;

// Delivery threads of different ports push at the same time, so the log is
// kept in shards: each thread appends to the shard it was given, under that
// shard's own lock, and a drain merges the shards by time stamp (keeping
// each shard's own order). Together they behave as one queue of
// MONITOR_CAPACITY entries that drops its oldest entries when full.
class MonitorLog {
 public:
  MonitorLog();
  ~MonitorLog();
  MonitorLog(const MonitorLog&) = delete;
  MonitorLog& operator=(const MonitorLog&) = delete;
  // Appends one entry, dropping the oldest (and counting it lost) when full.
  void push(const MonitorEntry& entry);
  // Moves every entry out in push order into `out` (cleared first) and
  // returns the lost count since the previous drain, resetting it.
  std::uint64_t drain(std::vector<MonitorEntry>& out);
  std::size_t size();

  static constexpr std::size_t kShards = 16;

 private:
  struct alignas(64) Shard {
    std::mutex monitorLock;
    MonitorRing ring;  // the shard's part of the monitor log
    std::size_t head = 0;                        // oldest entry
    std::size_t count = 0;
    std::uint64_t monitorLost = 0;
  };
  Shard shards_[kShards];
  // A drain swaps each shard's full ring for an empty one and reads the full
  // one after letting go of the shard, so pushers wait only for the swap.
  std::mutex drainLock_;  // one drain at a time; guards spare_
  MonitorRing spare_[kShards];
};

class Engine;

void pushMonitor(Engine& engine, const std::uint32_t* words, int count, MonitorKind kind, std::int32_t id);
// The same with a time stamp the caller has just read from nowMicros.
void pushMonitorAt(Engine& engine, std::uint64_t timeUs, const std::uint32_t* words, int count, MonitorKind kind,
                   std::int32_t id);
// Encodes one MIDI 1.0 message and pushes one monitor entry per packet,
// each stamped when pushed.
void logMessage(Engine& engine, const std::uint8_t* data, std::int32_t length, MonitorKind kind, std::int32_t id);
// The same, every packet stamped with a time the caller has just read: each
// clock read costs about as much as the rest of a message's accounting.
void logMessageAt(Engine& engine, std::uint64_t timeUs, const std::uint8_t* data, std::int32_t length,
                  MonitorKind kind, std::int32_t id);

struct DrainedMonitor {
  std::vector<MonitorEntry> entries;
  std::uint64_t lost = 0;
};
DrainedMonitor drainMonitor(Engine& engine);
// The same, reusing the caller's vector.
std::uint64_t drainMonitor(Engine& engine, std::vector<MonitorEntry>& out);

}  // namespace korvel
