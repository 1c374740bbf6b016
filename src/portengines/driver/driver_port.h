// One port of the kernel port driver: its own handle on the device, the
// reader thread that turns the driver's byte stream into messages, and the
// calls that create, feed, send on and close it.
#pragma once

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>

#include "platform/driverio.h"
#include "portengines/driver/stream_parser.h"
#include "portengines/port_engine.h"

namespace korvel::driver {

struct DriverPort {
  explicit DriverPort(std::uint64_t maxSysex = 65535) : parser(maxSysex) {}

  platform::FileHandle device = platform::kInvalidFileHandle;
  platform::EventHandle stopEvent = nullptr;
  PortReceiveCallback callback = nullptr;
  void* context = nullptr;
  MidiStreamParser parser;
  std::thread reader;
  // Shared while a send uses `device`, exclusive while close closes it.
  std::shared_mutex deviceLock;
};

// The first present interface path of the driver's class.
std::optional<std::u16string> findDriverInterface();
// A handle of its own for overlapped I/O, or the invalid handle with the last
// error set (2 when the driver publishes no interface).
platform::FileHandle openDriverDevice();
// One control request run to completion; the last error is 0 on success.
bool driverIoctl(platform::FileHandle device, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                 std::uint32_t outSize, std::uint32_t* returned);

DriverPort* createDriverPort(const char16_t* name, PortReceiveCallback callback, void* context, std::uint64_t maxSysex);
// Must not be called from the port's own callback: it joins the reader.
void closeDriverPort(DriverPort* port);
bool sendDriverPort(DriverPort* port, const std::uint8_t* bytes, std::uint32_t length);

// The body of a port's reader thread.
void driverReader(DriverPort* port);

}  // namespace korvel::driver
