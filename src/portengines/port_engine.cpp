#include "portengines/port_engine.h"

#include <array>
#include <atomic>

#include "platform/last_error.h"
#include "portengines/port_engine_table.h"

namespace korvel {

namespace {

// Engines installed by tests in place of the real one of a kind.
std::atomic<PortEngine*> engineOverride[kPortEngineKindCount] = {};
// The selected kind, read without the selection lock on every send.
std::atomic<int> selectedKind{0};

PortEngine* engineFor(PortEngineKind kind) {
  // Indexed by kind, so a send finds its engine without searching the table.
  static const auto realEngines = [] {
    std::array<PortEngine& (*)(), kPortEngineKindCount> engines{};
    for (const PortEngineRow& row : portEngineTable()) engines[static_cast<int>(row.kind)] = row.engine;
    return engines;
  }();
  const int k = static_cast<int>(kind);
  if (k < 0 || k >= kPortEngineKindCount || realEngines[k] == nullptr) return nullptr;
  if (PortEngine* e = engineOverride[k].load(std::memory_order_acquire)) return e;
  return &realEngines[k]();
}

PortEngine* currentEngine() { return engineFor(static_cast<PortEngineKind>(selectedKind.load(std::memory_order_acquire))); }

}  // namespace

PortEngineSelection& portEngineSelection() {
  static PortEngineSelection selection;
  return selection;
}

PortEngineKind currentPortEngine() { return static_cast<PortEngineKind>(selectedKind.load(std::memory_order_acquire)); }

// Called with the selection lock held by whoever stores a choice.
void publishPortEngineKind(PortEngineKind kind) { selectedKind.store(static_cast<int>(kind), std::memory_order_release); }

PortHandle createEnginePort(const char16_t* name, PortReceiveCallback callback, void* context,
                            std::uint32_t maxSysex) {
  PortEngine* e = currentEngine();
  if (e == nullptr) {
    platform::setLastError(platform::kErrorFileNotFound);
    return nullptr;
  }
  return e->create(name, callback, context, maxSysex);
}

void closeEnginePort(PortHandle handle) {
  if (handle == nullptr) return;
  PortEngine* e = currentEngine();
  if (e == nullptr) return;
  e->close(handle);
}

bool sendEnginePort(PortHandle handle, const std::uint8_t* data, std::uint32_t length) {
  if (handle == nullptr) return false;
  PortEngine* e = currentEngine();
  if (e == nullptr) return false;
  return e->send(handle, data, length);
}

bool ownLoopbackExists(std::u16string_view name) {
  PortEngine* e = currentEngine();
  return e != nullptr && e->ownLoopbackExists(name);
}

ScopedPortEngine::ScopedPortEngine(PortEngineKind kind, PortEngine& engine) : kind_(kind) {
  auto& sel = portEngineSelection();
  std::lock_guard lock(sel.lock);
  previousEngine_ = engineOverride[static_cast<int>(kind)].exchange(&engine);
  previousSelected_ = sel.selected;
  previousKind_ = sel.kind;
  sel.selected = kind != PortEngineKind::None;
  sel.kind = kind;
  publishPortEngineKind(kind);
}

ScopedPortEngine::~ScopedPortEngine() {
  auto& sel = portEngineSelection();
  std::lock_guard lock(sel.lock);
  engineOverride[static_cast<int>(kind_)].store(previousEngine_);
  sel.selected = previousSelected_;
  sel.kind = previousKind_;
  publishPortEngineKind(previousKind_);
}

}  // namespace korvel
