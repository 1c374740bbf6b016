// The port driver hands over a raw MIDI 1.0 byte stream; the parser turns it
// into the whole messages the core expects, one callback per message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvel::driver {

struct DriverPort;

struct MidiStreamParser {
  explicit MidiStreamParser(std::uint64_t maxSysexBytes = 65535) : maxSysex(maxSysexBytes) {}

  std::uint64_t maxSysex;
  std::uint8_t pendingStatus = 0;
  std::uint8_t runningStatus = 0;
  std::int32_t count = 0;
  std::int32_t expected = 0;
  std::uint8_t message[3] = {0, 0, 0};
  bool inSysex = false;
  bool sysexOverflow = false;
  std::vector<std::uint8_t> sysexBuffer;
};

// Delivers, through the port's callback, every message that these bytes
// complete. State carries over between calls, as reads split messages.
void feed(MidiStreamParser& parser, const std::uint8_t* bytes, std::size_t count, DriverPort& port);

}  // namespace korvel::driver
