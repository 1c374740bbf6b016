/*
 * Sets up and tears down the engine and hands out its state. The getters copy under tableLock, so
 * callers never hold a reference into guarded data. Ports go out as shared pointers, which keep a
 * record alive after it leaves the table.
 */
#include "engine/engine.h"

#include <algorithm>

#include "platform/clock.h"

namespace korvel {

Engine::Engine()
    : clockFrequency(platform::perfFrequency()),
      clockStart(platform::perfCounter()),
      network([](void* engine) { return static_cast<const Engine*>(engine)->nowMicros(); }, this) {
  // microsAt divides by this, so it must not be zero.
  if (clockFrequency <= 0) clockFrequency = 1;
}

Engine::~Engine() {
  // Both stops come before tableLock is taken, because it may not be held while opLock is being
  // taken.
  stopEngine();
  stopNetwork();
  std::lock_guard lock(tableLock);
  ports.clear();
  devices.clear();
}

std::shared_ptr<Engine::Port> Engine::findPort(std::int32_t id) {
  std::lock_guard lock(tableLock);
  for (const auto& p : ports) {
    if (p->id() == id) return p;
  }
  return nullptr;
}

std::vector<std::shared_ptr<Engine::Port>> Engine::snapshotPorts() {
  std::lock_guard lock(tableLock);
  return ports;
}

std::vector<PortConfig> Engine::portConfigs() {
  std::vector<PortConfig> out;
  // Copying the table first releases tableLock before each port's own lock is taken.
  const auto snapshot = snapshotPorts();
  out.reserve(snapshot.size());
  for (const auto& p : snapshot) {
    std::lock_guard lock(p->lock);
    out.push_back(p->config);
  }
  return out;
}

EngineSettings Engine::getSettings() {
  std::lock_guard lock(tableLock);
  return settings;
}

void Engine::putSettings(const EngineSettings& value) {
  std::lock_guard lock(tableLock);
  settings = value;
  // 50 becomes 200 and 250000 becomes 100000. The live copy is stored afterwards, so lock-free
  // readers get the clamped figure.
  settings.maxRate = std::clamp(settings.maxRate, kLeastMaxRate, kMostMaxRate);
  liveMaxRate.store(settings.maxRate);
  liveGuardEnabled.store(settings.guardEnabled);
  liveAutoReopen.store(settings.autoReopen);
}

std::u16string Engine::getStartError() {
  std::lock_guard lock(tableLock);
  return startError;
}

std::u16string Engine::getSdkUrl() {
  std::lock_guard lock(tableLock);
  return sdkUrl;
}

std::u16string Engine::getSdkLabel() {
  std::lock_guard lock(tableLock);
  return sdkLabel;
}

std::vector<std::u16string> Engine::watchedInputNames() {
  std::lock_guard lock(tableLock);
  return watchedInputs;
}

void Engine::setWatchedInputNames(std::vector<std::u16string> names) {
  std::lock_guard lock(tableLock);
  watchedInputs = std::move(names);
}

std::uint64_t Engine::nowMicros() const { return microsAt(platform::perfCounter()); }

}  // namespace korvel
