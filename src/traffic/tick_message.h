// The tick message: every port with its statistics, the new monitor entries,
// the devices and the queued notices, built about thirty times a second.
// Building it advances the statistics and empties the monitor and the
// notice queue.
#pragma once

#include <cstddef>
#include <string>

#include "engine/engine.h"

namespace korvel {

inline constexpr std::size_t TICK_LOG_MAX = 1500;
inline constexpr std::size_t kTickReserve = 8192;

// Main thread.
std::u16string buildTick(Engine& engine);

}  // namespace korvel
