#include "network/outbox.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

namespace korvel::network {

namespace {

constexpr std::size_t align8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

}  // namespace

Outbox::Outbox(std::size_t capacity)
    : capacity_(std::bit_ceil(capacity < 4096 ? std::size_t{4096} : capacity)),
      mask_(capacity_ - 1),
      // Zeroed: a zero word is what says "nothing written here yet". From
      // calloc, which takes a block this large as fresh pages that are zero
      // already, so a session costs only the pages its messages reach.
      storage_(static_cast<std::uint8_t*>(std::calloc(capacity_, 1))),
      ring_(storage_.get()) {
  if (ring_ == nullptr) throw std::bad_alloc();
}

std::uint32_t& Outbox::wordAt(std::uint64_t position) const {
  return *reinterpret_cast<std::uint32_t*>(ring_ + (position & mask_));
}

bool Outbox::push(const std::uint8_t* data, std::uint32_t length, std::uint64_t timeUs, std::uint32_t from) {
  const std::size_t size = align8(sizeof(Header) + length);
  if (size > maxMessage()) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  std::uint64_t head = reserved_.load(std::memory_order_relaxed);
  std::size_t padding;
  for (;;) {
    const std::size_t offset = static_cast<std::size_t>(head & mask_);
    // A record never wraps: the end of the ring is filled and it starts at 0.
    padding = offset + size > capacity_ ? capacity_ - offset : 0;
    if (head + padding + size - freed_.load(std::memory_order_acquire) > capacity_) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    if (reserved_.compare_exchange_weak(head, head + padding + size, std::memory_order_relaxed)) break;
  }
  if (padding > 0) {
    std::atomic_ref<std::uint32_t>(wordAt(head))
        .store(kPadding | static_cast<std::uint32_t>(padding), std::memory_order_release);
    head += padding;
  }
  auto* header = reinterpret_cast<Header*>(ring_ + (head & mask_));
  header->length = length;
  header->timeUs = timeUs;
  header->from = from;
  std::memcpy(header + 1, data, length);
  std::atomic_ref<std::uint32_t>(header->word).store(static_cast<std::uint32_t>(size), std::memory_order_release);
  return true;
}

std::size_t Outbox::peek(std::vector<Message>& out) {
  out.clear();
  std::uint64_t at = freed_.load(std::memory_order_relaxed);
  const std::uint64_t limit = at + capacity_;
  while (at < limit) {
    const std::uint32_t word = std::atomic_ref<std::uint32_t>(wordAt(at)).load(std::memory_order_acquire);
    if (word == 0) break;
    if ((word & kPadding) != 0) {
      at += word & ~kPadding;
      continue;
    }
    const auto* header = reinterpret_cast<const Header*>(ring_ + (at & mask_));
    out.push_back(
        Message{reinterpret_cast<const std::uint8_t*>(header + 1), header->length, header->timeUs, header->from});
    at += word;
  }
  peeked_ = at;
  return out.size();
}

void Outbox::release() {
  std::uint64_t at = freed_.load(std::memory_order_relaxed);
  // Zeroed before it is handed back, so that whatever lands there next
  // starts out unwritten.
  while (at < peeked_) {
    const std::size_t offset = static_cast<std::size_t>(at & mask_);
    const std::size_t run = static_cast<std::size_t>(peeked_ - at) < capacity_ - offset
                                ? static_cast<std::size_t>(peeked_ - at)
                                : capacity_ - offset;
    std::memset(ring_ + offset, 0, run);
    at += run;
  }
  freed_.store(at, std::memory_order_release);
}

}  // namespace korvel::network
