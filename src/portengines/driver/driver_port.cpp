#include "portengines/driver/driver_port.h"

#include <memory>
#include <mutex>
#include <system_error>

#include "platform/last_error.h"
#include "portengines/driver/driver_protocol.h"

namespace korvel::driver {

namespace {

constexpr std::uint32_t kErrorNotEnoughMemory = 8;

// The reason a call failed, never 0: a failure must not read as success.
std::uint32_t failureCode() {
  const std::uint32_t code = platform::lastError();
  return code != platform::kErrorSuccess ? code : platform::kErrorGenFailure;
}

}  // namespace

std::optional<std::u16string> findDriverInterface() {
  auto& io = platform::driverIo();
  std::uint32_t units = 0;
  if (io.interfaceListSize(kPortDriverInterface, &units) != platform::kCrSuccess || units <= 1) return std::nullopt;
  std::u16string list(units, u'\0');
  if (io.interfaceList(kPortDriverInterface, list.data(), units) != platform::kCrSuccess) return std::nullopt;
  list.resize(list.find(u'\0'));
  if (list.empty()) return std::nullopt;
  return list;
}

platform::FileHandle openDriverDevice() {
  const auto path = findDriverInterface();
  if (!path) {
    platform::setLastError(platform::kErrorFileNotFound);
    return platform::kInvalidFileHandle;
  }
  return platform::driverIo().openDevice(*path);
}

bool driverIoctl(platform::FileHandle device, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                 std::uint32_t outSize, std::uint32_t* returned) {
  auto& io = platform::driverIo();
  platform::EventHandle event = io.createEvent(true, false);
  if (event == nullptr) {
    platform::setLastError(failureCode());
    return false;
  }
  platform::Overlapped overlapped{};
  overlapped.event = event;
  std::uint32_t transferred = 0;
  bool ok = io.deviceIoControl(device, code, in, inSize, out, outSize, &transferred, &overlapped);
  std::uint32_t error = platform::kErrorSuccess;
  if (!ok) {
    error = platform::lastError();
    if (error == platform::kErrorIoPending) {
      ok = io.overlappedResult(device, &overlapped, &transferred, true);
      error = ok ? platform::kErrorSuccess : failureCode();
    } else if (error == platform::kErrorSuccess) {
      error = platform::kErrorGenFailure;
    }
  }
  io.closeEvent(event);
  if (returned != nullptr) *returned = transferred;
  platform::setLastError(ok ? platform::kErrorSuccess : error);
  return ok;
}

DriverPort* createDriverPort(const char16_t* name, PortReceiveCallback callback, void* context,
                             std::uint64_t maxSysex) {
  auto& io = platform::driverIo();
  const platform::FileHandle device = openDriverDevice();
  if (device == platform::kInvalidFileHandle) return nullptr;

  const auto input = createInput(name != nullptr ? std::u16string_view(name) : std::u16string_view());
  std::uint8_t output[kCreateOutputSize] = {};
  std::uint32_t returned = 0;
  if (!driverIoctl(device, IOCTL_PORT_CREATE, input.data(), static_cast<std::uint32_t>(input.size()), output,
                   kCreateOutputSize, &returned)) {
    std::uint32_t code = platform::lastError();
    if (code == platform::kErrorDupName || code == platform::kErrorFileExists) code = platform::kErrorAlreadyExists;
    io.closeHandle(device);
    platform::setLastError(code);
    return nullptr;
  }

  auto port = std::make_unique<DriverPort>(maxSysex);
  port->device = device;
  port->stopEvent = io.createEvent(true, false);
  port->callback = callback;
  port->context = context;
  if (port->stopEvent == nullptr) {
    const std::uint32_t code = failureCode();
    io.closeHandle(device);
    platform::setLastError(code);
    return nullptr;
  }
  try {
    port->reader = std::thread(driverReader, port.get());
  } catch (const std::system_error&) {
    // Without its reader the port would never deliver; it is not handed out.
    io.closeEvent(port->stopEvent);
    io.closeHandle(device);
    platform::setLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  platform::setLastError(platform::kErrorSuccess);
  return port.release();
}

void driverReader(DriverPort* port) {
  auto& io = platform::driverIo();
  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kReadBufferSize]());
  const platform::EventHandle readEvent = io.createEvent(true, false);
  bool failed = readEvent == nullptr;

  while (!failed) {
    // A driver that always has data ready completes every read at once; the
    // stop is looked at here too, or close could wait for ever.
    if (io.isSignalled(port->stopEvent)) break;
    io.resetEvent(readEvent);
    platform::Overlapped overlapped{};
    overlapped.event = readEvent;
    std::uint32_t received = 0;
    if (!io.deviceIoControl(port->device, IOCTL_PORT_READ, nullptr, 0, buffer.get(), kReadBufferSize, &received,
                            &overlapped)) {
      if (platform::lastError() != platform::kErrorIoPending) {
        failed = true;
        break;
      }
      const std::uint32_t woken = io.waitForEither(readEvent, port->stopEvent);
      if (woken != platform::kWaitObject0) {
        io.cancelIo(port->device, &overlapped);
        std::uint32_t ignored = 0;
        io.overlappedResult(port->device, &overlapped, &ignored, true);
        // Only a stop ends the reader quietly; a wait that failed leaves a
        // port that would never deliver again, so it counts as lost.
        failed = woken != platform::kWaitObject0 + 1;
        break;
      }
      if (!io.overlappedResult(port->device, &overlapped, &received, false)) {
        failed = true;
        break;
      }
    }
    // A count beyond the buffer would have the parser read past it; such a
    // driver is broken, and the port is reported lost instead.
    if (received > kReadBufferSize) {
      failed = true;
      break;
    }
    feed(port->parser, buffer.get(), received, *port);
  }

  if (failed && !io.isSignalled(port->stopEvent)) port->callback(port, nullptr, 0, port->context);
  if (readEvent != nullptr) io.closeEvent(readEvent);
}

bool sendDriverPort(DriverPort* port, const std::uint8_t* bytes, std::uint32_t length) {
  if (port == nullptr || bytes == nullptr || length < 1 || length > kMaxWriteSize) return false;
  std::shared_lock lock(port->deviceLock);
  if (port->device == platform::kInvalidFileHandle) return false;
  std::uint32_t returned = 0;
  // Direct in: the driver reads the message from the output buffer.
  return driverIoctl(port->device, IOCTL_PORT_WRITE, nullptr, 0, const_cast<std::uint8_t*>(bytes), length, &returned);
}

void closeDriverPort(DriverPort* port) {
  if (port == nullptr) return;
  auto& io = platform::driverIo();
  io.setEvent(port->stopEvent);
  // The reader cancels its own read in flight, so after the join no
  // callback can run any more.
  if (port->reader.joinable()) port->reader.join();
  {
    std::unique_lock lock(port->deviceLock);
    if (port->device != platform::kInvalidFileHandle) {
      io.closeHandle(port->device);
      port->device = platform::kInvalidFileHandle;
    }
  }
  io.closeEvent(port->stopEvent);
  delete port;
}

}  // namespace korvel::driver
