/*
 * Carries device I/O, events and device-node lookups to Win32 and the Configuration Manager. A
 * caller sizes and reads the interface list, opens a path from it, then issues requests that
 * finish through their Overlapped record. Configuration Manager calls return their CONFIGRET,
 * while the file and I/O calls report failure through the last error.
 */
#include <windows.h>

#include <cfgmgr32.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "platform/driverio.h"

namespace korvel::platform {

// Overlapped records are handed to the system by pointer cast and written by it while a request
// runs, so size and field offsets must match.
static_assert(sizeof(Overlapped) == sizeof(OVERLAPPED));
static_assert(offsetof(Overlapped, internalHigh) == offsetof(OVERLAPPED, InternalHigh));
static_assert(offsetof(Overlapped, event) == offsetof(OVERLAPPED, hEvent));
static_assert(sizeof(Guid) == sizeof(GUID));

namespace {

// Gives a local, modifiable copy, since the list functions take a non-const GUID pointer.
GUID toGuid(const Guid& g) {
  GUID out;
  std::memcpy(&out, &g, sizeof(out));
  return out;
}

LPOVERLAPPED toOverlapped(Overlapped* o) { return reinterpret_cast<LPOVERLAPPED>(o); }

wchar_t* wide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }

class WindowsDriverIo final : public DriverIo {
 public:
  std::uint32_t interfaceListSize(const Guid& interfaceClass, std::uint32_t* units) override {
    GUID cls = toGuid(interfaceClass);
    ULONG length = 0;
    const CONFIGRET cr =
        ::CM_Get_Device_Interface_List_SizeW(&length, &cls, nullptr, CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
    // Length starts at 0, so a failed call does not leave the caller an unset size.
    if (units != nullptr) *units = length;
    return cr;
  }
  std::uint32_t interfaceList(const Guid& interfaceClass, char16_t* buffer, std::uint32_t units) override {
    GUID cls = toGuid(interfaceClass);
    return ::CM_Get_Device_Interface_ListW(&cls, nullptr, reinterpret_cast<PZZWSTR>(buffer), units,
                                           CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
  }
  FileHandle openDevice(const std::u16string& path) override {
    // Share mode 0 makes a second open of the same device fail while this handle is open.
    return ::CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  }
  void closeHandle(FileHandle handle) override {
    // Accepts the invalid handle too, so the result of a failed openDevice can be passed here.
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
  EventHandle createEvent(bool manualReset, bool initiallySet) override {
    return ::CreateEventW(nullptr, manualReset ? TRUE : FALSE, initiallySet ? TRUE : FALSE, nullptr);
  }
  void setEvent(EventHandle event) override { ::SetEvent(event); }
  void resetEvent(EventHandle event) override { ::ResetEvent(event); }
  void closeEvent(EventHandle event) override {
    if (event != nullptr) ::CloseHandle(event);
  }
  // On an auto-reset event a true answer also consumes the signal, so asking again gives false
  // until the next setEvent.
  bool isSignalled(EventHandle event) override { return ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }
  std::uint32_t waitForEither(EventHandle first, EventHandle second) override {
    HANDLE events[2] = {first, second};
    // If both events are signalled the lower index is returned, so the first takes precedence and
    // the second keeps its signal.
    return ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
  }
  bool deviceIoControl(FileHandle device, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                       std::uint32_t outSize, std::uint32_t* returned, Overlapped* overlapped) override {
    DWORD count = 0;
    const BOOL ok =
        ::DeviceIoControl(device, code, const_cast<void*>(in), inSize, out, outSize, &count, toOverlapped(overlapped));
    // For a request still pending this count means nothing yet; the final one comes from
    // overlappedResult.
    if (returned != nullptr) *returned = count;
    return ok != FALSE;
  }
  bool overlappedResult(FileHandle device, Overlapped* overlapped, std::uint32_t* transferred, bool wait) override {
    DWORD count = 0;
    // Without waiting, a request still running gives false with ERROR_IO_INCOMPLETE as the last
    // error.
    const BOOL ok = ::GetOverlappedResult(device, toOverlapped(overlapped), &count, wait ? TRUE : FALSE);
    if (transferred != nullptr) *transferred = count;
    return ok != FALSE;
  }
  bool cancelIo(FileHandle device, Overlapped* overlapped) override {
    // Only asks for cancellation: the request still has to complete, so its Overlapped and buffers
    // must stay alive until it does. A null record cancels all of this process's requests on the
    // handle.
    return ::CancelIoEx(device, toOverlapped(overlapped)) != FALSE;
  }
};

class WindowsDeviceNodes final : public DeviceNodes {
 public:
  std::uint32_t locate(const std::u16string& deviceInstance) override {
    // The lookup takes a non-const string, so it gets a copy of the caller's.
    std::u16string id = deviceInstance;
    DEVINST node = 0;
    return ::CM_Locate_DevNodeW(&node, wide(id.data()), 0);
  }
};

}  // namespace

template <>
DriverIo& realFacility<DriverIo>() {
  static WindowsDriverIo io;
  return io;
}

template <>
DeviceNodes& realFacility<DeviceNodes>() {
  static WindowsDeviceNodes nodes;
  return nodes;
}

}  // namespace korvel::platform
