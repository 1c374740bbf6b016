// Device I/O for the port driver and device-node lookups: interface lists of
// the Configuration Manager, CreateFileW for overlapped I/O, DeviceIoControl
// with events and OVERLAPPED records, cancelling, and CM_Locate_DevNodeW.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com.h"
#include "platform/seam.h"

namespace korvel::platform {

using FileHandle = void*;
using EventHandle = void*;
inline FileHandle const kInvalidFileHandle = reinterpret_cast<FileHandle>(static_cast<std::intptr_t>(-1));

// The layout of OVERLAPPED on x64.
struct Overlapped {
  std::uintptr_t internal;
  std::uintptr_t internalHigh;
  std::uint32_t offset;
  std::uint32_t offsetHigh;
  EventHandle event;
};

inline constexpr std::uint32_t kCrSuccess = 0;
inline constexpr std::uint32_t kWaitObject0 = 0;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFFu;

class DriverIo {
 public:
  virtual ~DriverIo() = default;
  // CM_Get_Device_Interface_List_SizeW / CM_Get_Device_Interface_ListW for
  // present interfaces of a class (no device instance, flags 0). CONFIGRET.
  virtual std::uint32_t interfaceListSize(const Guid& interfaceClass, std::uint32_t* units) = 0;
  virtual std::uint32_t interfaceList(const Guid& interfaceClass, char16_t* buffer, std::uint32_t units) = 0;
  // CreateFileW(path, read|write, no sharing, OPEN_EXISTING, overlapped); the
  // invalid handle with the last error set on failure.
  virtual FileHandle openDevice(const std::u16string& path) = 0;
  virtual void closeHandle(FileHandle handle) = 0;
  // Events (CreateEventW without a name, SetEvent, ResetEvent, CloseHandle).
  virtual EventHandle createEvent(bool manualReset, bool initiallySet) = 0;
  virtual void setEvent(EventHandle event) = 0;
  virtual void resetEvent(EventHandle event) = 0;
  virtual void closeEvent(EventHandle event) = 0;
  // WaitForSingleObject with no wait: whether the event is signalled.
  virtual bool isSignalled(EventHandle event) = 0;
  // WaitForMultipleObjects on two events, any one, no time limit: the index
  // of the signalled one (kWaitObject0 + i) or kWaitFailed.
  virtual std::uint32_t waitForEither(EventHandle first, EventHandle second) = 0;
  // DeviceIoControl with an OVERLAPPED; false with the last error set
  // (ERROR_IO_PENDING while the request runs).
  virtual bool deviceIoControl(FileHandle device, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                               std::uint32_t outSize, std::uint32_t* returned, Overlapped* overlapped) = 0;
  virtual bool overlappedResult(FileHandle device, Overlapped* overlapped, std::uint32_t* transferred, bool wait) = 0;
  virtual bool cancelIo(FileHandle device, Overlapped* overlapped) = 0;
};

class DeviceNodes {
 public:
  virtual ~DeviceNodes() = default;
  // CM_Locate_DevNodeW(instance, flags 0): CONFIGRET, kCrSuccess when present.
  virtual std::uint32_t locate(const std::u16string& deviceInstance) = 0;
};

template <>
DriverIo& realFacility<DriverIo>();
template <>
DeviceNodes& realFacility<DeviceNodes>();

inline DriverIo& driverIo() { return facility<DriverIo>(); }
inline DeviceNodes& deviceNodes() { return facility<DeviceNodes>(); }

}  // namespace korvel::platform
