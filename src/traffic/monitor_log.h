// The monitor log: the engine-wide queue of recent messages, each recorded
// as the UMP words of one packet, that the tick carries to the page. Fixed
// rings, made with the log, so pushing never allocates: a port engine's
// real-time thread may push.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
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

// The log is kept in rings of MONITOR_CAPACITY entries, one writer at a
// time each, that a drain reads without holding up the writer. The first
// kOwnRings threads that push keep a ring each for good and write it with
// no lock at all (the port engines' delivery threads, the worker and the
// main thread, as a rule); any later thread shares one of the kSharedRings
// rings with others, under that ring's own lock. A drain merges the rings by
// time stamp (keeping each ring's own order), so together they behave as one
// queue of MONITOR_CAPACITY entries that drops its oldest entries when full.
// The rings are made with the log and kept in a pool when it goes, so a push
// never allocates, not even the first on a port engine's real-time thread,
// and making a log costs no allocation once one has been made.
class MonitorLog {
 public:
  MonitorLog();
  ~MonitorLog();
  MonitorLog(const MonitorLog&) = delete;
  MonitorLog& operator=(const MonitorLog&) = delete;
  // Appends one entry, dropping the oldest (and counting it lost) when full.
  void push(const MonitorEntry& entry);
  // The same from the entry's parts: the first `count` words (at most 4),
  // the others 0.
  void push(std::uint64_t timeUs, const std::uint32_t* words, int count, MonitorKind kind, std::int32_t id);
  // Moves every entry out in push order into `out` (cleared first) and
  // returns the lost count since the previous drain, resetting it.
  std::uint64_t drain(std::vector<MonitorEntry>& out);
  std::size_t size();

  static constexpr std::size_t kOwnRings = 16;
  static constexpr std::size_t kSharedRings = 16;
  static constexpr std::size_t kRings = kOwnRings + kSharedRings;

 private:
  struct alignas(64) Ring {
    // An entry is four words: the time, words 0-1, words 2-3, and count,
    // kind and id. Written and read only as atomics, so a drain may read a
    // slot the writer is filling and then tell that it did.
    std::uint64_t* slots = nullptr;
    std::size_t next = 0;                 // the writer's: slot of the next entry
    std::atomic<std::uint64_t> begun{0};  // entries whose writing has begun
    // Entries written whole, shifted up 16 bits, and below them the offset
    // that places entry n in slot (n + offset) % MONITOR_CAPACITY. A writer
    // that finds its ring drained starts over at slot 0, so a ring in steady
    // use keeps to a few lines of memory instead of walking all of it.
    std::atomic<std::uint64_t> written{0};
    std::atomic<std::uint64_t> taken{0};  // the drain's: entries before this are drained or lost
    bool listed = false;                  // the writer's: in the log's inUse_
    std::mutex writeLock;                 // shared rings only
    void write(std::uint64_t timeUs, std::uint64_t words01, std::uint64_t words23, std::uint64_t rest);
  };
  // Into the calling thread's ring.
  void put(std::uint64_t timeUs, std::uint64_t words01, std::uint64_t words23, std::uint64_t rest);
  Ring rings_[kRings];
  // A bit for each ring that has ever been written, so that a drain or a
  // count looks only at those: most threads never write any.
  std::atomic<std::uint32_t> inUse_{0};
  static_assert(kRings <= 32);
  std::mutex drainLock_;  // one drain at a time; guards scratch_
  std::vector<MonitorEntry> scratch_;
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
void logMessageAt(Engine& engine, std::uint64_t timeUs, const std::uint8_t* data, std::int32_t length, MonitorKind kind,
                  std::int32_t id);

struct DrainedMonitor {
  std::vector<MonitorEntry> entries;
  std::uint64_t lost = 0;
};
DrainedMonitor drainMonitor(Engine& engine);
// The same, reusing the caller's vector.
std::uint64_t drainMonitor(Engine& engine, std::vector<MonitorEntry>& out);

}  // namespace korvel
