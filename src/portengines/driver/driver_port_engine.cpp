/*
 * Offers the kernel driver's ports through the PortEngine interface and checks whether a usable
 * driver is present. A PortHandle is a DriverPort pointer in disguise, so send and close accept
 * only what create returned. The probe opens a device handle of its own and closes it again,
 * leaving open ports alone.
 */
#include "portengines/driver/driver_port_engine.h"

#include <cstdint>

#include "platform/last_error.h"
#include "portengines/driver/driver_port.h"
#include "portengines/driver/driver_protocol.h"

namespace korvel {

namespace driver {

PortHandle DriverPortEngine::create(const char16_t* name, PortReceiveCallback callback, void* context,
                                    std::uint32_t maxSysex) {
  return createDriverPort(name, callback, context, maxSysex);
}

void DriverPortEngine::close(PortHandle handle) { closeDriverPort(static_cast<DriverPort*>(handle)); }

bool DriverPortEngine::send(PortHandle handle, const std::uint8_t* data, std::uint32_t length) {
  return sendDriverPort(static_cast<DriverPort*>(handle), data, length);
}

}  // namespace driver

PortEngine& driverEngine() {
  static driver::DriverPortEngine engine;
  return engine;
}

bool driverProbe() { return probePortDriver(nullptr); }

bool probePortDriver(std::uint32_t* version) {
  const platform::FileHandle device = driver::openDriverDevice();
  if (device == platform::kInvalidFileHandle) return false;
  std::uint8_t answer[driver::kVersionAnswerSize] = {};
  std::uint32_t returned = 0;
  if (!driver::driverIoctl(device, driver::IOCTL_PORT_VERSION, nullptr, 0, answer, driver::kVersionAnswerSize,
                           &returned)) {
    // Closing the handle may overwrite the last error, so it is kept and put back.
    const std::uint32_t code = platform::lastError();
    platform::driverIo().closeHandle(device);
    platform::setLastError(code);
    return false;
  }
  platform::driverIo().closeHandle(device);
  // False with a last error of 0 therefore means the driver answered with an unsupported version.
  platform::setLastError(platform::kErrorSuccess);
  const std::uint32_t value = driver::readLe32(answer);
  // Stored before the check, so a caller can report a refused version: 0x00010002 passes,
  // 0x00020000 does not.
  if (version != nullptr) *version = value;
  return driver::versionAccepted(value);
}

}  // namespace korvel
