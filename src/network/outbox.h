// The messages a port hands to its network session: a ring of bytes that
// any number of threads append to and one thread (the network thread)
// takes from. Appending is a few atomic operations and a copy, never a lock
// or a system call, so a port engine's delivery thread, real-time or not,
// can do it for every message.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace korvel::network {

class Outbox {
 public:
  // `capacity` in bytes, rounded up to a power of two.
  explicit Outbox(std::size_t capacity = std::size_t{1} << 19);
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Appends one message with the time it passed (microseconds) and the
  // participant it came from (0: none). False when the ring is full: the
  // message is counted as dropped.
  bool push(const std::uint8_t* data, std::uint32_t length, std::uint64_t timeUs, std::uint32_t from);

  struct Message {
    const std::uint8_t* data;
    std::uint32_t length;
    std::uint64_t timeUs;
    std::uint32_t from;
  };
  // The taker's side. Lists every message appended so far, in order,
  // stopping early at one whose writer has not finished it yet (the next
  // call picks it up). The messages stay where they are until release().
  std::size_t peek(std::vector<Message>& out);
  // Frees the room of the messages the last peek listed.
  void release();

  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  // The largest message the ring takes.
  std::size_t maxMessage() const { return capacity_ / 4; }

 private:
  struct alignas(8) Header {
    std::uint32_t word;  // 0: not yet written; else the record's size, with kPadding for filler
    std::uint32_t length;
    std::uint64_t timeUs;
    std::uint32_t from;
    std::uint32_t unused;
  };
  static constexpr std::uint32_t kPadding = 0x80000000u;

  std::uint32_t& wordAt(std::uint64_t position) const;

  std::size_t capacity_;
  std::uint64_t mask_;
  struct Free {
    void operator()(std::uint8_t* block) const { std::free(block); }
  };
  std::unique_ptr<std::uint8_t[], Free> storage_;
  std::uint8_t* ring_;
  alignas(64) std::atomic<std::uint64_t> reserved_{0};  // writers claim room from here
  alignas(64) std::atomic<std::uint64_t> freed_{0};     // the taker has freed up to here
  std::atomic<std::uint64_t> dropped_{0};
  std::uint64_t peeked_ = 0;  // the taker's own: the end of what peek listed
};

}  // namespace korvel::network
