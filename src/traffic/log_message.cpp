/*
 * Splits a buffer of universal MIDI packets and pushes each to the monitor separately; null or
 * empty data logs nothing.
 */
#include "base/ump_codec.h"
#include "traffic/message_path.h"

namespace korvel {

void logMessage(Engine& engine, const std::uint8_t* data, std::int32_t length, MonitorKind kind, std::int32_t id) {
  if (data == nullptr || length <= 0) return;
  forEachUmpPacket(data, static_cast<std::size_t>(length),
                   [&](const std::uint32_t* words, int count) { pushMonitor(engine, words, count, kind, id); });
}

}  // namespace korvel
