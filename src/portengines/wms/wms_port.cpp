#include "portengines/wms/wms_port.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>

#include "platform/clock.h"
#include "platform/driverio.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "platform/winmm.h"
#include "portengines/wms/loopback_config.h"
#include "portengines/wms/loopback_names.h"
#include "portengines/wms/service_watch.h"
#include "traffic/ump_encoding.h"

namespace korvel::wms {

namespace {

constexpr int kCreateRetries = 12;
constexpr std::uint32_t kCreateRetryMs = 250;
constexpr int kDeviceWaitRounds = 40;
constexpr std::uint32_t kDeviceWaitMs = 50;
// Opens that end up under a service generation that is already over are
// tried again this often.
constexpr int kStaleOpenAttempts = 3;

std::mutex& wmsPortsLock() {
  static std::mutex lock;
  return lock;
}

std::vector<std::shared_ptr<WPort>>& wmsPorts() {
  static std::vector<std::shared_ptr<WPort>> ports;
  return ports;
}

// Records of ports closed after a service restart, and of opens given up
// because a restart was handled meanwhile. A port opened while the restart
// was still unnoticed has a connection to the new service, which close must
// not call and which may still call the record; so these records stay,
// marked closing, for the rest of the run.
std::mutex& retiredLock() {
  static std::mutex lock;
  return lock;
}

std::vector<std::shared_ptr<WPort>>& retiredPorts() {
  static std::vector<std::shared_ptr<WPort>> ports;
  return ports;
}

// UMP packet sizes in words, by message type.
constexpr std::uint8_t kPacketWords[16] = {1, 1, 1, 2, 2, 4, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4};
// The same sizes less one, two bits each, so the walk from packet to packet
// finds the next one with a shift instead of waiting for a table load.
constexpr std::uint32_t kPacketWordsPacked = [] {
  std::uint32_t packed = 0;
  for (int type = 0; type < 16; ++type) packed |= static_cast<std::uint32_t>(kPacketWords[type] - 1) << (2 * type);
  return packed;
}();
constexpr std::uint32_t packetWords(std::uint32_t firstWord) {
  return ((kPacketWordsPacked >> ((firstWord >> 28) * 2)) & 3) + 1;
}
static_assert(packetWords(0x50000000) == 4 && packetWords(0xB0000000) == 3 && packetWords(0x30000000) == 2);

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

void endSession(WPort& port) {
  if (port.sessionTracker == nullptr) return;
  port.sessionTracker->removeClientSession(&port.sessionId);
  port.sessionTracker->cleanup();
  releaseInterface(port.sessionTracker);
}

// Joins the open ports unless a restart was handled since the record took
// its generation: such a port would never get its lost report.
bool joinOpenPorts(const std::shared_ptr<WPort>& port) {
  std::lock_guard lock(wmsPortsLock());
  if (port->generation != serviceGeneration().load()) return false;
  wmsPorts().push_back(port);
  return true;
}

// Opens endpoint B for a pair that exists; the failing result, or success.
HResult openEndpoint(WPort& port) {
  auto& com = platform::com();
  HResult hr = com.createInstance(kClsidMidiSrvTransport, kIidMidiTransport, reinterpret_cast<void**>(&port.transport));
  if (platform::succeeded(hr) && port.transport == nullptr) hr = platform::kEPointer;
  if (platform::failed(hr)) return hr;
  if (platform::succeeded(port.transport->activate(kIidMidiSessionTracker,
                                                   reinterpret_cast<void**>(&port.sessionTracker))) &&
      port.sessionTracker != nullptr && platform::succeeded(port.sessionTracker->initialize())) {
    if (platform::succeeded(com.createGuid(&port.sessionId))) {
      port.sessionTracker->addClientSession(&port.sessionId, std::u16string(kAppName).c_str());
    }
  }
  hr = port.transport->activate(kIidMidiBidirectional, reinterpret_cast<void**>(&port.connection));
  if (platform::succeeded(hr) && port.connection == nullptr) hr = platform::kEPointer;
  if (platform::succeeded(hr)) {
    const CreationParams params;
    std::uint32_t taskId = 0;
    hr = port.connection->initialize(port.devicePath.c_str(), &params, &taskId, &port, 0, &port.sessionId);
  }
  if (platform::failed(hr)) releaseInterface(port.connection);
  return hr;
}

// Takes back what openEndpoint did.
void closeEndpoint(WPort& port) {
  if (port.connection != nullptr) {
    port.connection->shutdown();
    releaseInterface(port.connection);
  }
  endSession(port);
  releaseInterface(port.transport);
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
      {
        std::lock_guard lock(retiredLock());
        retiredPorts().push_back(port);
      }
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

std::atomic<std::uint32_t>& serviceGeneration() {
  static std::atomic<std::uint32_t> generation{0};
  return generation;
}

WPort::WPort(std::u16string portName, PortReceiveCallback receive, void* receiveContext, std::uint32_t sysexLimit)
    : name(std::move(portName)),
      identifier(wms::loopbackIdentifier(name)),
      loopbackKey(wms::loopbackKey(name)),
      devicePath(loopbackDevicePath(identifier)),
      callback(receive),
      context(receiveContext),
      maxSysex(std::max<std::uint32_t>(sysexLimit, 16)),
      generation(serviceGeneration().load()) {}

HResult KORVEL_COM_CALL WPort::QueryInterface(const Guid& iid, void** out) {
  if (out == nullptr) return platform::kEPointer;
  if (iid == platform::kIidUnknown || iid == kIidMidiCallback) {
    *out = static_cast<IMidiCallback*>(this);
    return platform::kSOk;
  }
  *out = nullptr;
  return platform::kENoInterface;
}

namespace {

// The MIDI 1.0 length of a type 1 or 2 packet by its status byte; 0 drops
// the packet. A lone F0 is no whole message: passed on, it would open a
// system exclusive message at the listeners that nothing ever closes.
constexpr std::array<std::uint8_t, 256> kStatusLengths = [] {
  std::array<std::uint8_t, 256> lengths{};
  for (int status = 0x80; status < 0x100; ++status) {
    lengths[status] =
        status == 0xF0 ? 0 : static_cast<std::uint8_t>(midiMessageLength(static_cast<std::uint8_t>(status)));
  }
  return lengths;
}();

// MIDI 2.0 channel voice by opcode: the message length (0 drops the packet)
// and where its first data byte sits in w1:w0, as a right shift of the
// 64-bit value: the note or controller in w0, the program in bits 24-30,
// the pressure in the top 7 bits, the bend's low 7 of its top 14 bits.
struct Midi2Opcode {
  std::uint8_t length;
  std::uint8_t firstShift;
};
// clang-format off
constexpr std::array<Midi2Opcode, 16> kMidi2Opcodes = {{
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
    {3, 8}, {3, 8}, {3, 8}, {3, 8}, {2, 56}, {2, 57}, {3, 50}, {0, 0},
}};
// clang-format on

// Every message is built whole in a register and stored at once; the
// listener reads only the first `length` bytes.
inline void storeMessage(std::uint8_t* out, std::uint64_t bytes) { std::memcpy(out, &bytes, 8); }

// The conversion of the packet at `packet`, of which `left` words are
// there; returns the packet's size in words, or 0 when it is cut off.
// Inlined into the receive loop, so that the callback and its context stay
// in registers across a buffer; and each type's size is a constant on its
// own path, so the walk to the next packet follows the predicted branch
// instead of waiting for this packet's first word.
template <class Deliver>
[[gnu::always_inline]] inline std::uint32_t convertPacket(WPort& port, const std::uint32_t* packet, std::uint32_t left,
                                                          Deliver&& deliver) {
  const std::uint32_t w0 = packet[0];
  alignas(8) std::uint8_t msg[8];
  switch (w0 >> 28) {
    case 1:
    case 2: {
      const std::uint32_t status = (w0 >> 16) & 0xFF;
      const std::uint32_t length = kStatusLengths[status];
      if (length == 0) return 1;
      storeMessage(msg, status | (w0 & 0x7F00) | ((w0 & 0x7F) << 16));
      deliver(msg, length);
      return 1;
    }
    case 3: {
      if (left < 2) return 0;
      const std::uint32_t w1 = packet[1];
      const std::uint32_t form = (w0 >> 20) & 0xF;
      const std::uint32_t count = std::min<std::uint32_t>((w0 >> 16) & 0xF, 6);
      // The six data bytes in order from the second byte on, each cut to
      // 7 bits: bits 8-15 and 0-7 of w0, then w1 from the top.
      const std::uint64_t big = (std::uint64_t{w0 & 0xFFFF} << 32) | w1;
      const std::uint64_t data = __builtin_bswap64(big << 16) & 0x00007F7F7F7F7F7Full;
      if (form == 0) {
        // A whole message in one packet; maxSysex is at least 16, so its
        // at most 8 bytes always fit and it needs no reassembly.
        const unsigned end = 8 * (count + 1);
        storeMessage(msg, ((0xF0 | (data << 8)) & ((std::uint64_t{1} << end) - 1)) | (std::uint64_t{0xF7} << end));
        // Overflow is read only while reassembling, which a start begins
        // afresh, so only an open reassembly needs undoing.
        if (port.inSysex) {
          port.inSysex = false;
          port.sysexBuffer.clear();
        }
        deliver(msg, count + 2);
        return 2;
      }
      if (form == 1) {
        port.sysexBuffer.assign(1, 0xF0);
        port.inSysex = true;
        port.sysexOverflow = false;
      } else if (!port.inSysex) {
        return 2;
      }
      const std::size_t limit = port.maxSysex - 1;
      const std::size_t room = limit - std::min<std::size_t>(port.sysexBuffer.size(), limit);
      const std::size_t kept = std::min<std::size_t>(count, room);
      if (kept < count) port.sysexOverflow = true;
      storeMessage(msg, data);
      port.sysexBuffer.insert(port.sysexBuffer.end(), msg, msg + kept);
      if (form == 3) {
        port.sysexBuffer.push_back(0xF7);
        if (!port.sysexOverflow) deliver(port.sysexBuffer.data(), static_cast<std::uint32_t>(port.sysexBuffer.size()));
        port.inSysex = false;
        port.sysexBuffer.clear();
      }
      return 2;
    }
    case 4: {
      if (left < 2) return 0;
      const std::uint32_t w1 = packet[1];
      const std::uint32_t opcode = (w0 >> 20) & 0xF;
      const Midi2Opcode op = kMidi2Opcodes[opcode];
      if (op.length == 0) return 2;
      const std::uint64_t both = (std::uint64_t{w1} << 32) | w0;
      const std::uint32_t top7 = w1 >> 25;
      // A note on whose 16-bit velocity is not 0 stays a note on, not the
      // note off that a 7-bit velocity of 0 would make it.
      const std::uint32_t keepOn = static_cast<std::uint32_t>(opcode == 9 && top7 == 0 && (w1 >> 16) != 0);
      storeMessage(msg, ((w0 >> 16) & 0xFF) | (((both >> op.firstShift) & 0x7F) << 8) | ((top7 | keepOn) << 16));
      deliver(msg, op.length);
      return 2;
    }
    default: {
      const std::uint32_t size = packetWords(w0);
      return size <= left ? size : 0;
    }
  }
}

}  // namespace

HResult KORVEL_COM_CALL WPort::onServiceMessages(std::uint32_t, const std::uint32_t* words, std::uint32_t sizeBytes,
                                                 std::int64_t, std::int64_t) {
  if (closing.load(std::memory_order_acquire) || words == nullptr) return platform::kSOk;
  std::lock_guard lock(receiveLock);
  if (closing.load(std::memory_order_acquire)) return platform::kSOk;
  const PortReceiveCallback receive = callback;
  void* const receiveContext = context;
  auto deliver = [this, receive, receiveContext](const std::uint8_t* bytes, std::uint32_t length) {
    receive(this, bytes, length, receiveContext);
  };
  const std::uint32_t n = sizeBytes / 4;
  std::uint32_t i = 0;
  while (i < n) {
    const std::uint32_t k = convertPacket(*this, words + i, n - i, deliver);
    if (k == 0) break;
    i += k;
  }
  return platform::kSOk;
}

void WPort::umpToMidi1(const std::uint32_t* packet) {
  (void)convertPacket(*this, packet, packetWords(packet[0]), [this](const std::uint8_t* bytes, std::uint32_t length) {
    callback(this, bytes, length, context);
  });
}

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
  std::shared_ptr<WPort> record;
  {
    std::lock_guard lock(wmsPortsLock());
    auto& ports = wmsPorts();
    auto it = std::find_if(ports.begin(), ports.end(), [port](const auto& p) { return p.get() == port; });
    if (it != ports.end()) {
      record = std::move(*it);
      ports.erase(it);
    }
  }
  // A lost report that took its copy of the ports before the record left
  // them may still be running; it sees `closing` once it starts, and one
  // already past that check is waited for here.
  while (port->reportsInProgress.load() != 0) std::this_thread::yield();

  if (port->generation == serviceGeneration().load()) {
    IMidiBidirectional* connection = nullptr;
    {
      std::lock_guard lock(port->sendLock);
      connection = port->connection;
      port->connection = nullptr;
    }
    if (connection != nullptr) {
      connection->shutdown();
      connection->Release();
    }
    endSession(*port);
    releaseInterface(port->transport);
    removePair(port->loopbackKey);
  } else if (record) {
    std::lock_guard lock(retiredLock());
    retiredPorts().push_back(std::move(record));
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

std::vector<std::shared_ptr<WPort>> advanceServiceGeneration() {
  std::lock_guard lock(wmsPortsLock());
  serviceGeneration().fetch_add(1);
  return wmsPorts();
}

void reportWmsPortLost(WPort& port) {
  port.reportsInProgress.fetch_add(1);
  if (!port.closing.load() && !port.lostReported.exchange(true)) port.callback(&port, nullptr, 0, port.context);
  port.reportsInProgress.fetch_sub(1);
}

}  // namespace korvel::wms
