#include "sim/sim_port_driver.h"

#include <algorithm>
#include <chrono>

#include "platform/last_error.h"
#include "platform/text.h"
#include "portengines/driver/driver_protocol.h"

namespace korvel::sim {

namespace {

constexpr std::uint32_t kCrBufferSmall = 0x1A;
constexpr std::uint32_t kErrorInvalidFunction = 1;
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorInsufficientBuffer = 122;
constexpr std::uint32_t kErrorBusy = 170;
constexpr std::uint32_t kErrorNotFound = 1168;
constexpr std::uintptr_t kPending = platform::kErrorIoPending;
constexpr auto kPatience = std::chrono::seconds(5);

}  // namespace

SimPortDriver::SimPortDriver() = default;
SimPortDriver::~SimPortDriver() = default;

void SimPortDriver::setInterfacePresent(bool present) {
  std::lock_guard lock(lock_);
  interfacePresent_ = present;
}
void SimPortDriver::setVersion(std::uint32_t version) {
  std::lock_guard lock(lock_);
  version_ = version;
}
void SimPortDriver::setVersionError(std::uint32_t code) {
  std::lock_guard lock(lock_);
  versionError_ = code;
}
void SimPortDriver::setDuplicateNameCode(std::uint32_t code) {
  std::lock_guard lock(lock_);
  duplicateCode_ = code;
}
void SimPortDriver::setOpenError(std::uint32_t code) {
  std::lock_guard lock(lock_);
  openError_ = code;
}
void SimPortDriver::setAnswerPending(bool pending) {
  std::lock_guard lock(lock_);
  answerPending_ = pending;
}
void SimPortDriver::setWaitFails(bool fails) {
  std::lock_guard lock(lock_);
  waitFails_ = fails;
}
void SimPortDriver::setOverstatedReads(bool overstated) {
  std::lock_guard lock(lock_);
  overstatedReads_ = overstated;
}
void SimPortDriver::setEndlessData(bool endless) {
  std::lock_guard lock(lock_);
  endlessData_ = endless;
}

SimPortDriver::Device* SimPortDriver::findDevice(platform::FileHandle handle) {
  for (auto& d : devices_)
    if (d.get() == handle) return d.get();
  return nullptr;
}

SimPortDriver::Device* SimPortDriver::findPort(const std::u16string& name) {
  for (auto& d : devices_)
    if (d->open && d->hasPort && namesEqual(d->name, name)) return d.get();
  return nullptr;
}

const SimPortDriver::Device* SimPortDriver::findPort(const std::u16string& name) const {
  for (const auto& d : devices_)
    if (d->open && d->hasPort && namesEqual(d->name, name)) return d.get();
  return nullptr;
}

void SimPortDriver::complete(platform::Overlapped* overlapped, std::uint32_t status, std::uint32_t count) {
  if (overlapped == nullptr) return;
  overlapped->internal = status;
  overlapped->internalHigh = count;
  for (auto& e : events_)
    if (e.get() == overlapped->event) e->set = true;
  changed_.notify_all();
}

std::uint32_t SimPortDriver::takeIncoming(Device& device, std::uint8_t* buffer, std::uint32_t size) {
  const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(size, device.incoming.size()));
  std::copy_n(device.incoming.begin(), n, buffer);
  device.incoming.erase(device.incoming.begin(), device.incoming.begin() + n);
  return overstatedReads_ ? size + 1 : n;
}

bool SimPortDriver::answer(platform::Overlapped* overlapped, std::uint32_t* returned, std::uint32_t count) {
  complete(overlapped, 0, count);
  if (answerPending_) {
    platform::setLastError(platform::kErrorIoPending);
    return false;
  }
  if (returned != nullptr) *returned = count;
  platform::setLastError(0);
  return true;
}

bool SimPortDriver::refuse(std::uint32_t code) {
  platform::setLastError(code);
  return false;
}

bool SimPortDriver::deliver(const std::u16string& port, std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(lock_);
  Device* d = findPort(port);
  if (d == nullptr) return false;
  d->incoming.insert(d->incoming.end(), bytes.begin(), bytes.end());
  if (d->readPending) {
    d->readPending = false;
    const std::uint32_t n = takeIncoming(*d, d->pending.buffer, d->pending.size);
    complete(d->pending.overlapped, 0, n);
  }
  return true;
}

bool SimPortDriver::failRead(const std::u16string& port, std::uint32_t code) {
  std::lock_guard lock(lock_);
  Device* d = findPort(port);
  if (d == nullptr) return false;
  if (d->readPending) {
    d->readPending = false;
    complete(d->pending.overlapped, code, 0);
  } else {
    d->failNextRead = code;
  }
  return true;
}

bool SimPortDriver::waitForPendingRead(const std::u16string& port) {
  std::unique_lock lock(lock_);
  return changed_.wait_for(lock, kPatience, [&] {
    const Device* d = findPort(port);
    return d != nullptr && d->readPending;
  });
}

std::vector<std::vector<std::uint8_t>> SimPortDriver::writes(const std::u16string& port) const {
  std::lock_guard lock(lock_);
  const Device* d = findPort(port);
  return d != nullptr ? d->writes : std::vector<std::vector<std::uint8_t>>{};
}

std::array<std::uint8_t, 128> SimPortDriver::lastCreateInput() const {
  std::lock_guard lock(lock_);
  return lastCreate_;
}

std::vector<std::u16string> SimPortDriver::portNames() const {
  std::lock_guard lock(lock_);
  std::vector<std::u16string> names;
  for (const auto& d : devices_)
    if (d->open && d->hasPort) names.push_back(d->name);
  return names;
}

std::uint32_t SimPortDriver::requests() const {
  std::lock_guard lock(lock_);
  return requests_;
}

int SimPortDriver::openHandles() const {
  std::lock_guard lock(lock_);
  return static_cast<int>(std::count_if(devices_.begin(), devices_.end(), [](const auto& d) { return d->open; }));
}

int SimPortDriver::liveEvents() const {
  std::lock_guard lock(lock_);
  return static_cast<int>(events_.size());
}

std::uint32_t SimPortDriver::interfaceListSize(const platform::Guid& interfaceClass, std::uint32_t* units) {
  std::lock_guard lock(lock_);
  const bool present = interfacePresent_ && interfaceClass == driver::kPortDriverInterface;
  // A list of paths, each NUL-terminated, closed by one more NUL.
  *units = present ? static_cast<std::uint32_t>(interfacePath().size() + 2) : 1;
  return platform::kCrSuccess;
}

std::uint32_t SimPortDriver::interfaceList(const platform::Guid& interfaceClass, char16_t* buffer,
                                           std::uint32_t units) {
  std::lock_guard lock(lock_);
  std::u16string list;
  if (interfacePresent_ && interfaceClass == driver::kPortDriverInterface) list = interfacePath() + u'\0';
  list += u'\0';
  if (units < list.size()) return kCrBufferSmall;
  std::copy(list.begin(), list.end(), buffer);
  return platform::kCrSuccess;
}

platform::FileHandle SimPortDriver::openDevice(const std::u16string& path) {
  std::lock_guard lock(lock_);
  if (!interfacePresent_ || path != interfacePath()) {
    platform::setLastError(platform::kErrorFileNotFound);
    return platform::kInvalidFileHandle;
  }
  if (openError_ != 0) {
    platform::setLastError(openError_);
    return platform::kInvalidFileHandle;
  }
  devices_.push_back(std::make_unique<Device>());
  return devices_.back().get();
}

void SimPortDriver::closeHandle(platform::FileHandle handle) {
  std::lock_guard lock(lock_);
  Device* d = findDevice(handle);
  if (d == nullptr || !d->open) return;
  // Closing a handle cancels what is in flight on it and ends its port.
  if (d->readPending) {
    d->readPending = false;
    complete(d->pending.overlapped, kErrorOperationAborted, 0);
  }
  d->open = false;
  d->hasPort = false;
  changed_.notify_all();
}

platform::EventHandle SimPortDriver::createEvent(bool manualReset, bool initiallySet) {
  std::lock_guard lock(lock_);
  events_.push_back(std::make_unique<Event>(Event{manualReset, initiallySet}));
  return events_.back().get();
}

void SimPortDriver::setEvent(platform::EventHandle event) {
  std::lock_guard lock(lock_);
  for (auto& e : events_)
    if (e.get() == event) e->set = true;
  changed_.notify_all();
}

void SimPortDriver::resetEvent(platform::EventHandle event) {
  std::lock_guard lock(lock_);
  for (auto& e : events_)
    if (e.get() == event) e->set = false;
}

void SimPortDriver::closeEvent(platform::EventHandle event) {
  std::lock_guard lock(lock_);
  std::erase_if(events_, [&](const auto& e) { return e.get() == event; });
}

bool SimPortDriver::isSignalled(platform::EventHandle event) {
  std::lock_guard lock(lock_);
  for (auto& e : events_) {
    if (e.get() != event) continue;
    const bool set = e->set;
    if (!e->manualReset) e->set = false;
    return set;
  }
  return false;
}

std::uint32_t SimPortDriver::waitForEither(platform::EventHandle first, platform::EventHandle second) {
  std::unique_lock lock(lock_);
  Event* a = nullptr;
  Event* b = nullptr;
  for (auto& e : events_) {
    if (e.get() == first) a = e.get();
    if (e.get() == second) b = e.get();
  }
  if (waitFails_ || a == nullptr || b == nullptr) {
    platform::setLastError(kErrorInvalidHandle);
    return platform::kWaitFailed;
  }
  changed_.wait(lock, [&] { return a->set || b->set; });
  Event* woken = a->set ? a : b;
  if (!woken->manualReset) woken->set = false;
  return woken == a ? platform::kWaitObject0 : platform::kWaitObject0 + 1;
}

bool SimPortDriver::deviceIoControl(platform::FileHandle device, std::uint32_t code, const void* in,
                                    std::uint32_t inSize, void* out, std::uint32_t outSize, std::uint32_t* returned,
                                    platform::Overlapped* overlapped) {
  std::lock_guard lock(lock_);
  ++requests_;
  Device* d = findDevice(device);
  if (d == nullptr || !d->open) return refuse(kErrorInvalidHandle);
  if (overlapped == nullptr) return refuse(kErrorInvalidParameter);
  overlapped->internal = kPending;
  overlapped->internalHigh = 0;
  for (auto& e : events_)
    if (e.get() == overlapped->event) e->set = false;
  auto* bytesOut = static_cast<std::uint8_t*>(out);

  switch (code) {
    case driver::IOCTL_PORT_VERSION: {
      if (versionError_ != 0) return refuse(versionError_);
      if (bytesOut == nullptr || outSize < 4) return refuse(kErrorInsufficientBuffer);
      const std::uint32_t n = std::min<std::uint32_t>(outSize, driver::kVersionAnswerSize);
      std::fill_n(bytesOut, n, 0);
      for (int i = 0; i < 4; ++i) bytesOut[i] = static_cast<std::uint8_t>(version_ >> (8 * i));
      return answer(overlapped, returned, n);
    }
    case driver::IOCTL_PORT_CREATE: {
      if (in == nullptr || inSize != driver::kCreateInputSize) return refuse(kErrorInvalidParameter);
      const auto* bytesIn = static_cast<const std::uint8_t*>(in);
      std::copy_n(bytesIn, driver::kCreateInputSize, lastCreate_.begin());
      if (d->hasPort) return refuse(kErrorBusy);
      std::u16string name;
      bool terminated = false;
      for (std::size_t i = 0; i < driver::kCreateInputSize / 2; ++i) {
        const auto unit = static_cast<char16_t>(bytesIn[2 * i] | bytesIn[2 * i + 1] << 8);
        if (unit == 0) {
          terminated = true;
          break;
        }
        name += unit;
      }
      if (!terminated || name.empty()) return refuse(platform::kErrorInvalidName);
      if (findPort(name) != nullptr) return refuse(duplicateCode_);
      const auto ports =
          std::count_if(devices_.begin(), devices_.end(), [](const auto& x) { return x->open && x->hasPort; });
      if (ports >= static_cast<long>(kMaxPorts)) return refuse(platform::kErrorTooManyNames);
      d->hasPort = true;
      d->name = name;
      return answer(overlapped, returned, 0);
    }
    case driver::IOCTL_PORT_READ: {
      if (!d->hasPort) return refuse(kErrorInvalidFunction);
      if (bytesOut == nullptr || outSize == 0) return refuse(kErrorInvalidParameter);
      if (d->readPending) return refuse(kErrorBusy);
      if (d->failNextRead != 0) {
        const std::uint32_t failure = d->failNextRead;
        d->failNextRead = 0;
        return refuse(failure);
      }
      std::uint32_t n = 0;
      if (endlessData_) {
        n = std::min<std::uint32_t>(outSize, 64);
        std::fill_n(bytesOut, n, 0xF8);
      } else if (!d->incoming.empty()) {
        n = takeIncoming(*d, bytesOut, outSize);
      } else {
        d->readPending = true;
        d->pending = PendingRead{bytesOut, outSize, overlapped};
        changed_.notify_all();
        return refuse(platform::kErrorIoPending);
      }
      complete(overlapped, 0, n);
      if (returned != nullptr) *returned = n;
      platform::setLastError(0);
      return true;
    }
    case driver::IOCTL_PORT_WRITE: {
      if (!d->hasPort) return refuse(kErrorInvalidFunction);
      if (bytesOut == nullptr || outSize == 0) return refuse(kErrorInvalidParameter);
      d->writes.emplace_back(bytesOut, bytesOut + outSize);
      return answer(overlapped, returned, 0);
    }
    default: return refuse(kErrorInvalidFunction);
  }
}

bool SimPortDriver::overlappedResult(platform::FileHandle, platform::Overlapped* overlapped, std::uint32_t* transferred,
                                     bool wait) {
  std::unique_lock lock(lock_);
  if (wait) {
    changed_.wait(lock, [&] { return overlapped->internal != kPending; });
  } else if (overlapped->internal == kPending) {
    return refuse(kErrorIoIncomplete);
  }
  if (transferred != nullptr) *transferred = static_cast<std::uint32_t>(overlapped->internalHigh);
  if (overlapped->internal != 0) return refuse(static_cast<std::uint32_t>(overlapped->internal));
  platform::setLastError(0);
  return true;
}

bool SimPortDriver::cancelIo(platform::FileHandle device, platform::Overlapped* overlapped) {
  std::lock_guard lock(lock_);
  Device* d = findDevice(device);
  if (d == nullptr || !d->readPending || d->pending.overlapped != overlapped) return refuse(kErrorNotFound);
  d->readPending = false;
  complete(overlapped, kErrorOperationAborted, 0);
  return true;
}

}  // namespace korvel::sim
