/*
 * Stands in for the port driver and the device tree where neither exists, so callers run their
 * ordinary "not installed" path. Listing interfaces succeeds with an empty list, while opening a
 * device or locating a node fails with a Windows error code. Nothing here keeps state.
 */
#include "platform/driverio.h"
#include "platform/last_error.h"

namespace korvel::platform {

namespace {

constexpr std::uint32_t kCrNoSuchDevnode = 0x0D;  // CR_NO_SUCH_DEVNODE

// No port driver and no device nodes here: the interface list is empty and
// nothing can be opened, as on a Windows machine without the driver.
class NoDriverIo final : public DriverIo {
 public:
  std::uint32_t interfaceListSize(const Guid&, std::uint32_t* units) override {
    // An empty list is still one unit long, its closing null, which interfaceList writes into the
    // buffer.
    if (units != nullptr) *units = 1;
    return kCrSuccess;
  }
  std::uint32_t interfaceList(const Guid&, char16_t* buffer, std::uint32_t units) override {
    if (buffer != nullptr && units > 0) buffer[0] = 0;
    return kCrSuccess;
  }
  FileHandle openDevice(const std::u16string&) override {
    // The interface promises a last error along with the invalid handle, so it is set before
    // returning.
    setLastError(kErrorFileNotFound);
    return kInvalidFileHandle;
  }
  void closeHandle(FileHandle) override {}
  EventHandle createEvent(bool, bool) override { return nullptr; }
  void setEvent(EventHandle) override {}
  void resetEvent(EventHandle) override {}
  void closeEvent(EventHandle) override {}
  bool isSignalled(EventHandle) override { return false; }
  // Fails at once instead of blocking: createEvent gives out only null, so no signal could ever
  // end the wait.
  std::uint32_t waitForEither(EventHandle, EventHandle) override { return kWaitFailed; }
  bool deviceIoControl(FileHandle, std::uint32_t, const void*, std::uint32_t, void*, std::uint32_t, std::uint32_t*,
                       Overlapped*) override {
    setLastError(6);  // ERROR_INVALID_HANDLE
    return false;
  }
  bool overlappedResult(FileHandle, Overlapped*, std::uint32_t*, bool) override {
    setLastError(6);
    return false;
  }
  bool cancelIo(FileHandle, Overlapped*) override { return false; }
};

class NoDeviceNodes final : public DeviceNodes {
 public:
  std::uint32_t locate(const std::u16string&) override { return kCrNoSuchDevnode; }
};

}  // namespace

template <>
DriverIo& realFacility<DriverIo>() {
  static NoDriverIo io;
  return io;
}

template <>
DeviceNodes& realFacility<DeviceNodes>() {
  static NoDeviceNodes nodes;
  return nodes;
}

}  // namespace korvel::platform
