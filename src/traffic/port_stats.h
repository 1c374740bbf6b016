// The copy of each port's state and statistics that the tick and the status
// file are written from. Taking it applies the rate decay, the automatic
// clearing of floods and the expiry of the tempo.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "network/session.h"

namespace korvel {

struct PortStats {
  PortConfig config;
  bool live = false;
  std::u16string error;
  bool flooded = false;
  std::uint64_t msgs = 0;
  std::uint64_t bytes = 0;
  std::uint64_t blocked = 0;
  std::uint64_t dropped = 0;
  double rate = 0;  // 0 when the stored rate is below 0.05
  double peak = 0;
  double latAvg = 0;  // microseconds
  double latMax = 0;  // microseconds
  double bpm = 0;
  std::int32_t chAge[16] = {};  // ms since the channel's last message, at most 999999
  std::uint64_t notes = 0;
  // The network session's state, while the port has one, and why it has
  // none when its network is on.
  std::optional<network::SessionStatus> session;
  std::u16string networkError;
};

// Main thread. One record per port, in table order.
std::vector<PortStats> collectPortStats(Engine& engine);

}  // namespace korvel
