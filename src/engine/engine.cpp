#include "engine/engine.h"

#include <algorithm>

#include "platform/clock.h"

namespace korvel {

Engine::Engine()
    : clockFrequency(platform::perfFrequency()), clockStart(platform::perfCounter()) {
  if (clockFrequency <= 0) clockFrequency = 1;
}

Engine::~Engine() {
  stopEngine();
  std::lock_guard lock(tableLock);
  ports.clear();
  devices.clear();
}

std::shared_ptr<Engine::Port> Engine::findPort(std::int32_t id) {
  std::lock_guard lock(tableLock);
  for (const auto& p : ports) {
    if (p->config.id == id) return p;
  }
  return nullptr;
}

std::vector<std::shared_ptr<Engine::Port>> Engine::snapshotPorts() {
  std::lock_guard lock(tableLock);
  return ports;
}

std::vector<PortConfig> Engine::portConfigs() {
  std::vector<PortConfig> out;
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
  settings.maxRate = std::clamp(settings.maxRate, 200, 100000);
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

std::uint64_t Engine::nowMicros() const {
  const double elapsed = static_cast<double>(platform::perfCounter() - clockStart);
  return static_cast<std::uint64_t>(elapsed * 1000000.0 / static_cast<double>(clockFrequency));
}

Health Engine::health() {
  Health h;
  const std::uint64_t now = platform::tickMs();
  {
    std::lock_guard lock(busyLock);
    if (busySince != 0) {
      h.busyMs = busySince > now ? 0 : now - busySince;
      h.busyWith = busyWith;
    }
  }
  h.answering = h.busyMs < kNotAnsweringMs;
  return h;
}

std::u16string busyText(std::u16string_view step, std::u16string_view name) {
  std::u16string text(step);
  text += u" \u201C";
  text += name;
  text += u"\u201D";
  return text;
}

BusyScope::BusyScope(Engine& engine, std::u16string text) : engine_(engine) {
  std::lock_guard lock(engine_.busyLock);
  previousSince_ = engine_.busySince;
  previousWith_ = std::move(engine_.busyWith);
  engine_.busySince = platform::tickMs();
  engine_.busyWith = std::move(text);
}

BusyScope::~BusyScope() {
  std::lock_guard lock(engine_.busyLock);
  // An enclosing operation resumes; its time is counted afresh.
  engine_.busySince = previousSince_ != 0 ? platform::tickMs() : 0;
  engine_.busyWith = std::move(previousWith_);
}

}  // namespace korvel
