// The hardware MIDI inputs the system offers (WinMM), kept in step with the
// system by rescans, with ids that stay while a device stays present.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace korvel {

struct DeviceStats {
  std::int32_t id = 0;
  std::u16string key;
  std::u16string name;
  std::u16string transport;
  bool watch = false;
  bool present = false;
  std::uint64_t msgs = 0;
  double rate = 0;  // 0 when the stored rate is below 0.05
};

// Engine worker, under opLock; does nothing while the engine is not running.
void rescanDevices(Engine& engine);
// Main thread; decays each device's rate once per call.
std::vector<DeviceStats> collectDeviceStats(Engine& engine);

}  // namespace korvel
