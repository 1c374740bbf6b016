// One Korvel port in JACK: an input port that other programs write into and
// an output port ("<name> out") that they read from, the core's callback and
// context, and the queue through which threads other than JACK's process
// thread send.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "portengines/jack/jack_api.h"
#include "portengines/port_engine.h"

namespace korvel::jack {

// Messages sent from other threads for one port, until the next cycle
// writes them out. Producers serialise on a mutex among themselves; the
// process thread takes no lock and never waits. Each record is a 16-bit
// length and the bytes, wrapping around the ring.
class SendQueue {
 public:
  static constexpr std::size_t kCapacity = 16384;  // bytes

  // False when the message does not fit now (the ring is full or the message
  // is longer than it can ever hold). Any thread but the process thread.
  bool push(const std::uint8_t* data, std::uint32_t length) {
    if (data == nullptr || length == 0 || length + 2 > kCapacity) return false;
    std::lock_guard guard(producers_);
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t head = head_.load(std::memory_order_acquire);
    if (kCapacity - (tail - head) < length + 2) return false;
    ring_[tail % kCapacity] = static_cast<std::uint8_t>(length);
    ring_[(tail + 1) % kCapacity] = static_cast<std::uint8_t>(length >> 8);
    for (std::uint32_t i = 0; i < length; ++i) ring_[(tail + 2 + i) % kCapacity] = data[i];
    tail_.store(tail + 2 + length, std::memory_order_release);
    return true;
  }

  // Process thread only.
  bool empty() const { return head_.load(std::memory_order_relaxed) == tail_.load(std::memory_order_acquire); }

  // Process thread only: hands every queued message to write(bytes, length)
  // in the order pushed. `scratch` holds kCapacity bytes, for a record that
  // wraps around the end of the ring.
  template <class Write>
  void drain(std::uint8_t* scratch, Write&& write) {
    std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t tail = tail_.load(std::memory_order_acquire);
    while (head != tail) {
      const std::size_t length = static_cast<std::size_t>(at(head)) | static_cast<std::size_t>(at(head + 1)) << 8;
      const std::size_t start = (head + 2) % kCapacity;
      if (start + length <= kCapacity) {
        write(ring_ + start, static_cast<std::uint32_t>(length));
      } else {
        for (std::size_t i = 0; i < length; ++i) scratch[i] = at(start + i);
        write(scratch, static_cast<std::uint32_t>(length));
      }
      head += 2 + length;
      head_.store(head, std::memory_order_release);
    }
  }

 private:
  std::uint8_t at(std::size_t position) const { return ring_[position % kCapacity]; }

  // Counts of bytes ever read and written; their difference is the fill.
  // First, so that the process thread's test for an empty queue reads one
  // line.
  alignas(64) std::atomic<std::size_t> head_{0};
  std::atomic<std::size_t> tail_{0};
  std::mutex producers_;
  std::uint8_t ring_[kCapacity];
};

// The fields every cycle reads come first, within one cache line, and the
// send queue's two counters start the next: a cycle walks every port, and
// each line it touches is a miss on a machine that ran other work since
// the cycle before.
struct alignas(64) JackPort {
  Port* in = nullptr;
  PortReceiveCallback callback = nullptr;
  void* context = nullptr;
  // Process thread only. `listed` is the last cycle whose table held the
  // port. The output buffer is fetched (and cleared) only in cycles that
  // write to it or must empty it: each buffer JACK hands out costs a cache
  // miss or two in its shared memory, and most ports are quiet in most
  // cycles. `outBuffer` is this cycle's when `cycle` is the cycle's number;
  // `dirty` says the buffer still holds events of an earlier cycle;
  // `nextTime` is the earliest frame the next event may be written at (JACK
  // keeps a buffer's events in time order).
  std::uint64_t listed = 0;
  std::uint64_t cycle = 0;
  void* outBuffer = nullptr;
  Frames nextTime = 0;
  std::uint32_t maxSysex = 0;
  bool dirty = true;
  // Set once the lost report went out: nothing is delivered after it.
  std::atomic<bool> gone{false};

  SendQueue queue;

  Port* out = nullptr;
  std::uint64_t generation = 0;  // of the client the two ports belong to
  bool retiring = false;         // under the engine's lock: being closed
  std::string name;              // the input port's short name, UTF-8; the output adds " out"
};

inline std::string outputName(const std::string& name) { return name + " out"; }

}  // namespace korvel::jack
