#include "portengines/wms/wms_port.h"

#include <algorithm>
#include <thread>

#include "base/ump_codec.h"
#include "platform/clock.h"
#include "platform/driverio.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "platform/winmm.h"
#include "portengines/wms/loopback_config.h"
#include "portengines/wms/loopback_names.h"
#include "portengines/wms/service_watch.h"
#include "portengines/wms/wms_endpoint.h"
#include "portengines/wms/wms_port_registry.h"

namespace korvel::wms {

namespace {

constexpr int kCreateRetries = 12;
constexpr std::uint32_t kCreateRetryMs = 250;
constexpr int kDeviceWaitRounds = 40;
constexpr std::uint32_t kDeviceWaitMs = 50;
// Opens that end up under a service generation that is already over are
// tried again this often.
constexpr int kStaleOpenAttempts = 3;

bool hasDevice(std::uint32_t count, std::optional<std::u16string> (platform::MidiDevices::*nameOf)(std::uint32_t),
               const std::u16string& name) {
  auto& devices = platform::midiDevices();
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto n = (devices.*nameOf)(i);
    if (n && namesEqual(*n, name)) return true;
  }
  return false;
}

// Endpoint A shows up as MIDI 1.0 devices a little after the pair is made;
// programs that enumerate right after the port opens should find it.
void waitForMidi1Devices(const std::u16string& name) {
  auto& devices = platform::midiDevices();
  for (int round = 0; round < kDeviceWaitRounds; ++round) {
    const bool input = hasDevice(devices.inputCount(), &platform::MidiDevices::inputName, name);
    const bool output = hasDevice(devices.outputCount(), &platform::MidiDevices::outputName, name);
    if (input && output) return;
    if (round + 1 < kDeviceWaitRounds) platform::sleepMs(kDeviceWaitMs);
  }
}

void removePair(const std::u16string& key) {
  sendLoopbackConfig(wrapLoopbackCommand(loopbackRemoveCommand(key)), nullptr);
}

// One try at the create command and endpoint B. Null with `failure` set when
// it failed; `stale` set when it worked but a service restart was handled
// meanwhile.
std::shared_ptr<WPort> tryOpenPort(const std::u16string& name, PortReceiveCallback callback, void* context,
                                   std::uint32_t maxSysex, std::uint32_t* failure, bool* stale) {
  auto port = std::make_shared<WPort>(name, callback, context, maxSysex);

  const std::u16string command = wrapLoopbackCommand(loopbackCreateCommand(port->name));
  std::u16string response;
  HResult hr = sendLoopbackConfig(command, &response);
  for (int retries = 0; platform::failed(hr) && hr != platform::kEFail && retries < kCreateRetries; ++retries) {
    platform::sleepMs(kCreateRetryMs);
    response.clear();
    hr = sendLoopbackConfig(command, &response);
  }
  const bool created = platform::succeeded(hr) && loopbackResponseSucceeded(response);
  if (!created && platform::deviceNodes().locate(loopbackDeviceInstance(port->identifier)) != platform::kCrSuccess) {
    *failure = platform::failed(hr) ? static_cast<std::uint32_t>(hr) : platform::kErrorGenFailure;
    return nullptr;
  }

  hr = openEndpoint(*port);
  if (platform::succeeded(hr)) {
    if (!joinOpenPorts(port)) {
      // Which service the connection reached is unknown; the pair, if this
      // one is gone, is made again by the next try.
      closeEndpoint(*port);
      port->closing = true;
      retirePort(port);
      *stale = true;
      return nullptr;
    }
    waitForMidi1Devices(port->name);
    return port;
  }

  closeEndpoint(*port);
  if (created) removePair(port->loopbackKey);
  *failure = static_cast<std::uint32_t>(hr);
  return nullptr;
}

// Steps after the COM entry; the failing result goes to `failure`.
std::shared_ptr<WPort> openPort(const char16_t* name, PortReceiveCallback callback, void* context,
                                std::uint32_t maxSysex, std::uint32_t* failure) {
  for (int attempt = 0; attempt < kStaleOpenAttempts; ++attempt) {
    bool stale = false;
    auto port = tryOpenPort(name, callback, context, maxSysex, failure, &stale);
    if (!stale) return port;
    *failure = platform::kErrorGenFailure;
  }
  return nullptr;
}

}  // namespace

WPort::WPort(std::u16string portName, PortReceiveCallback receive, void* receiveContext, std::uint32_t sysexLimit)
    : name(std::move(portName)),
      identifier(wms::loopbackIdentifier(name)),
      loopbackKey(wms::loopbackKey(name)),
      devicePath(loopbackDevicePath(identifier)),
      callback(receive),
      context(receiveContext),
      maxSysex(std::max<std::uint32_t>(sysexLimit, 16)),
      generation(serviceGeneration().load()) {}

PortHandle createWmsPort(const char16_t* name, PortReceiveCallback callback, void* context, std::uint32_t maxSysex) {
  std::uint32_t failure = platform::kErrorGenFailure;
  std::shared_ptr<WPort> port;
  {
    platform::ComScope apartment(platform::Apartment::Multithreaded);
    ensureServiceWatchStarted();
    port = openPort(name != nullptr ? name : u"", callback, context, maxSysex, &failure);
  }
  if (!port) {
    platform::setLastError(failure);
    return nullptr;
  }
  return static_cast<PortHandle>(port.get());
}

void closeWmsPort(WPort* port) {
  if (port == nullptr) return;
  port->closing.exchange(true);
  std::shared_ptr<WPort> record = leaveOpenPorts(port);
  // A lost report that took its copy of the ports before the record left
  // them may still be running; it sees `closing` once it starts, and one
  // already past that check is waited for here.
  while (port->reportsInProgress.load() != 0) std::this_thread::yield();

  if (port->generation == serviceGeneration().load()) {
    closeEndpoint(*port);
    removePair(port->loopbackKey);
  } else if (record) {
    retirePort(std::move(record));
  }
  // A delivery that began before `closing` was set ends before the record
  // may go.
  { std::lock_guard lock(port->receiveLock); }
}

bool sendWmsPort(WPort* port, const std::uint8_t* data, std::uint32_t length) {
  if (port == nullptr || data == nullptr || length == 0 || port->closing.load(std::memory_order_acquire) ||
      port->generation != serviceGeneration().load(std::memory_order_acquire)) {
    return false;
  }
  std::lock_guard lock(port->sendLock);
  IMidiBidirectional* connection = port->connection;
  if (connection == nullptr) return false;
  bool ok = true;
  forEachUmpPacket(data, length, [&](const std::uint32_t* words, int count) {
    if (ok) ok = platform::succeeded(connection->sendMidiMessage(0, words, static_cast<std::uint32_t>(count) * 4, 0));
  });
  return ok;
}

void reportWmsPortLost(WPort& port) {
  port.reportsInProgress.fetch_add(1);
  if (!port.closing.load() && !port.lostReported.exchange(true)) port.callback(&port, nullptr, 0, port.context);
  port.reportsInProgress.fetch_sub(1);
}

}  // namespace korvel::wms
