/*
 * Queues MIDI messages in a byte ring, each behind its length in two bytes, low byte first.
 */
#include "portengines/jack/jack_port.h"

namespace korvel::jack {

bool SendQueue::push(const std::uint8_t* data, std::uint32_t length) {
  if (data == nullptr || length == 0 || length + 2 > kCapacity) return false;
  std::lock_guard guard(producers_);
  const std::size_t tail = tail_.load(std::memory_order_relaxed);
  const std::size_t head = head_.load(std::memory_order_acquire);
  // A 3-byte message needs 5 free bytes; one that doesn't fit is refused whole.
  if (kCapacity - (tail - head) < length + 2) return false;
  ring_[tail % kCapacity] = static_cast<std::uint8_t>(length);
  ring_[(tail + 1) % kCapacity] = static_cast<std::uint8_t>(length >> 8);
  for (std::uint32_t i = 0; i < length; ++i) ring_[(tail + 2 + i) % kCapacity] = data[i];
  // Publishes the message only once all its bytes are written.
  tail_.store(tail + 2 + length, std::memory_order_release);
  return true;
}

}  // namespace korvel::jack
