// A port engine whose ports exist only in memory and which keeps every
// message sent out of them.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "portengines/port_engine.h"

namespace korvel::sim {

class RecordingPortEngine final : public PortEngine {
 public:
  PortHandle create(const char16_t*, PortReceiveCallback, void*, std::uint32_t) override {
    std::lock_guard lock(mutex);
    ++open;
    return reinterpret_cast<PortHandle>(++created);
  }
  void close(PortHandle) override {
    std::lock_guard lock(mutex);
    --open;
  }
  bool send(PortHandle, const std::uint8_t* data, std::uint32_t length) override {
    std::lock_guard lock(mutex);
    sent.emplace_back(data, data + length);
    return true;
  }

  std::mutex mutex;
  std::uintptr_t created = 0;
  int open = 0;
  std::vector<std::vector<std::uint8_t>> sent;
};

}  // namespace korvel::sim
