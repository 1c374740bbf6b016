#include "traffic/watched_inputs.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/rate_window.h"
#include "base/ump_codec.h"
#include "platform/clock.h"
#include "portengines/port_engine.h"
#include "traffic/monitor_log.h"

namespace korvel {

namespace {

// Rounds of reset, unprepare and close before an input is given up as stuck.
constexpr int kCloseAttempts = 3;

std::shared_ptr<Engine::Device> findDevice(Engine& engine, std::int32_t deviceId) {
  std::lock_guard table(engine.tableLock);
  for (const auto& device : engine.devices) {
    if (device->id == deviceId) return device;
  }
  return nullptr;
}

// What the port engine hands over for a watched input it lists.
void KORVEL_WINAPI engineInputCallback(PortHandle, const std::uint8_t* data, std::uint32_t length, void* context) {
  auto* device = static_cast<Engine::Device*>(context);
  if (device == nullptr || device->engine == nullptr || data == nullptr) return;
  onInputData(*device->engine, *device, data, static_cast<std::int32_t>(length));
}

bool watchThroughEngine(Engine& engine, const std::shared_ptr<Engine::Device>& device) {
  if (device->engineInput != nullptr) return true;
  if (!device->present) return false;
  BusyScope busy(engine, busyText(u"opening", device->name));
  PortHandle handle = watchEngineInput(device->key.c_str(), &engineInputCallback, device.get());
  if (handle == nullptr) return false;
  device->engineInput = handle;
  device->watching.store(true);
  return true;
}

void rememberWatch(Engine& engine, const std::u16string& key, bool on) {
  std::vector<std::u16string> names = engine.watchedInputNames();
  std::erase(names, key);
  if (on) names.push_back(key);
  engine.setWatchedInputNames(std::move(names));
}

// Opens the device's input for watching, through WinMM or the port engine.
bool openForWatching(Engine& engine, const std::shared_ptr<Engine::Device>& device) {
  if (device->engineListed) return watchThroughEngine(engine, device);
  if (device->inputHandle != nullptr) {
    if (device->watching.load()) return true;
    // An earlier close failed: finish it before opening afresh.
    unwatchDevice(engine, device);
    if (device->inputHandle != nullptr) return false;
  }
  // A record the last rescan did not find keeps the index of its last
  // enumeration, which may now belong to another input.
  if (!device->present) return false;

  BusyScope busy(engine, busyText(u"opening", device->name));
  auto& midi = platform::midiDevices();
  device->closing.store(false);
  platform::MidiInHandle handle = nullptr;
  if (midi.inOpen(&handle, device->deviceIndex, &inputCallback, reinterpret_cast<std::uintptr_t>(device.get())) !=
          platform::kMmSysErrNoError ||
      handle == nullptr) {
    return false;
  }
  for (int i = 0; i < 2; ++i) {
    device->buffers[i].assign(INPUT_BUFFER_SIZE, 0);
    platform::MidiHeader& header = device->headers[i];
    header = platform::MidiHeader{};
    header.lpData = device->buffers[i].data();
    header.dwBufferLength = static_cast<std::uint32_t>(INPUT_BUFFER_SIZE);
    midi.inPrepareHeader(handle, &header);
    midi.inAddBuffer(handle, &header);
  }
  device->inputHandle = handle;
  midi.inStart(handle);
  device->watching.store(true);
  return true;
}

}  // namespace

bool watchDevice(Engine& engine, std::int32_t deviceId, bool on) {
  std::lock_guard op(engine.opLock);
  const std::shared_ptr<Engine::Device> device = findDevice(engine, deviceId);
  if (device == nullptr || !engine.running.load()) return false;
  if (!on) {
    if (device->engineListed) rememberWatch(engine, device->key, false);
    unwatchDevice(engine, device);
    return true;
  }
  const bool opened = openForWatching(engine, device);
  if (opened && device->engineListed) rememberWatch(engine, device->key, true);
  return opened;
}

void watchStoredInputs(Engine& engine) {
  std::lock_guard op(engine.opLock);
  const std::vector<std::u16string> wanted = engine.watchedInputNames();
  if (wanted.empty()) return;
  std::vector<std::shared_ptr<Engine::Device>> devices;
  {
    std::lock_guard table(engine.tableLock);
    devices = engine.devices;
  }
  for (const auto& device : devices) {
    if (!device->engineListed || !device->present || device->watching.load()) continue;
    if (std::find(wanted.begin(), wanted.end(), device->key) != wanted.end()) openForWatching(engine, device);
  }
}

void unwatchDevice(Engine& engine, const std::shared_ptr<Engine::Device>& device) {
  if (device == nullptr) return;
  std::lock_guard op(engine.opLock);
  device->watching.exchange(false);
  if (device->engineInput != nullptr) {
    BusyScope busy(engine, busyText(u"closing", device->name));
    unwatchEngineInput(device->engineInput);
    device->engineInput = nullptr;
    return;
  }
  if (device->inputHandle == nullptr) return;

  BusyScope busy(engine, busyText(u"closing", device->name));
  auto& midi = platform::midiDevices();
  // Buffers the reset hands back must stay with us, not go back to the
  // system. Taking the lock waits out a callback that is re-queuing now.
  {
    std::lock_guard requeue(device->requeueLock);
    device->closing.store(true);
  }
  const platform::MidiInHandle handle = device->inputHandle;
  midi.inStop(handle);
  midi.inReset(handle);
  // A buffer the system still holds is asked back once more rather than
  // left queued into a record that may be freed.
  bool closed = false;
  for (int attempt = 0; attempt < kCloseAttempts && !closed; ++attempt) {
    if (attempt > 0) midi.inReset(handle);
    bool unprepared = true;
    for (auto& header : device->headers) {
      if ((header.dwFlags & platform::kMhdrPrepared) != 0 &&
          midi.inUnprepareHeader(handle, &header) != platform::kMmSysErrNoError) {
        unprepared = false;
      }
    }
    closed = unprepared && midi.inClose(handle) == platform::kMmSysErrNoError;
  }
  // An input that would not close keeps its handle, so the record is not
  // dropped while the system may still call back into it.
  if (closed) device->inputHandle = nullptr;
}

void KORVEL_WINAPI inputCallback(platform::MidiInHandle handle, std::uint32_t message, std::uintptr_t instance,
                                 std::uintptr_t param1, std::uintptr_t) {
  auto* device = reinterpret_cast<Engine::Device*>(instance);
  if (device == nullptr || device->engine == nullptr) return;
  if (message == platform::kMimData) {
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(param1 & 0xFF),
                                   static_cast<std::uint8_t>((param1 >> 8) & 0xFF),
                                   static_cast<std::uint8_t>((param1 >> 16) & 0xFF)};
    if (bytes[0] < 0x80) return;
    onInputData(*device->engine, *device, bytes, midiMessageLength(bytes[0]));
    return;
  }
  if (message != platform::kMimLongData && message != platform::kMimLongError) return;
  auto* header = reinterpret_cast<platform::MidiHeader*>(param1);
  // Only our own two headers come back; anything else is not ours to read or queue.
  if (header != &device->headers[0] && header != &device->headers[1]) return;
  if (device->closing.load()) return;
  // A bad system exclusive message holds no whole message: nothing of it
  // is counted, but its buffer is needed again all the same.
  if (message == platform::kMimLongData && header->dwBytesRecorded > 0) {
    const std::uint32_t length =
        header->dwBytesRecorded < header->dwBufferLength ? header->dwBytesRecorded : header->dwBufferLength;
    onInputData(*device->engine, *device, reinterpret_cast<const std::uint8_t*>(header->lpData),
                static_cast<std::int32_t>(length));
  }
  std::lock_guard requeue(device->requeueLock);
  if (device->closing.load()) return;
  header->dwBytesRecorded = 0;
  platform::midiDevices().inAddBuffer(handle, header);
}

void onInputData(Engine& engine, Engine::Device& device, const std::uint8_t* data, std::int32_t length) {
  if (data == nullptr || length <= 0 || device.closing.load()) return;
  rollRateWindow({device.windowStart, device.windowCount, device.rate}, platform::tickMs());
  device.windowCount.fetch_add(1);
  device.msgs.fetch_add(1);
  std::int32_t id = 0;
  {
    std::lock_guard table(engine.tableLock);
    id = device.id;
  }
  logMessage(engine, data, length, MonitorKind::Watched, id);
}

}  // namespace korvel
