// What a port engine's port hands to the core through its receive callback:
// each message as bytes, and the lost reports (data null), collected so that
// a test can look at them or wait for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "portengines/port_engine.h"

namespace korvel::sim {

class ReceiveRecorder {
 public:
  // The receive callback; the context is the recorder.
  static void KORVEL_WINAPI callback(PortHandle, const std::uint8_t* data, std::uint32_t length, void* context) {
    auto* self = static_cast<ReceiveRecorder*>(context);
    std::lock_guard lock(self->lock_);
    if (data == nullptr) {
      ++self->lost_;
    } else {
      self->messages_.emplace_back(data, data + length);
    }
    self->changed_.notify_all();
  }

  // Wait a few seconds at most, for deliveries from threads of their own.
  bool waitForMessages(std::size_t count) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, kPatience, [&] { return messages_.size() >= count; });
  }
  bool waitForLost() {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, kPatience, [&] { return lost_ > 0; });
  }

  std::vector<std::vector<std::uint8_t>> messages() const {
    std::lock_guard lock(lock_);
    return messages_;
  }
  int lost() const {
    std::lock_guard lock(lock_);
    return lost_;
  }

 private:
  static constexpr auto kPatience = std::chrono::seconds(5);
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::vector<std::uint8_t>> messages_;
  int lost_ = 0;
};

}  // namespace korvel::sim
