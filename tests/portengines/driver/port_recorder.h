// What a driver port's reader thread hands to the core, collected so that a
// test can wait for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "portengines/port_engine.h"

namespace korvel::driver::testing {

class PortRecorder {
 public:
  static void KORVEL_WINAPI callback(PortHandle, const std::uint8_t* data, std::uint32_t length, void* context) {
    auto* self = static_cast<PortRecorder*>(context);
    std::lock_guard lock(self->lock_);
    if (data == nullptr) {
      ++self->lost_;
    } else {
      self->messages_.emplace_back(data, data + length);
    }
    self->changed_.notify_all();
  }

  // Waits a few seconds at most for the count of messages.
  bool waitForMessages(std::size_t count) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return messages_.size() >= count; });
  }
  bool waitForLost() {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return lost_ > 0; });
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
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::vector<std::uint8_t>> messages_;
  int lost_ = 0;
};

}  // namespace korvel::driver::testing
