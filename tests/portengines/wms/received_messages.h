// What a port's receive callback was given: each message as bytes, and the
// lost reports (data null).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "portengines/port_engine.h"

namespace korvel::wms::testing {

struct ReceivedMessages {
  std::mutex lock;
  std::vector<std::vector<std::uint8_t>> messages;
  int lostReports = 0;

  static void KORVEL_WINAPI callback(PortHandle, const std::uint8_t* data, std::uint32_t length, void* context) {
    auto* self = static_cast<ReceivedMessages*>(context);
    std::lock_guard guard(self->lock);
    if (data == nullptr) {
      ++self->lostReports;
      return;
    }
    self->messages.emplace_back(data, data + length);
  }
  int lost() {
    std::lock_guard guard(lock);
    return lostReports;
  }
};

}  // namespace korvel::wms::testing
