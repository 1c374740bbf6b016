#include "portengines/port_engine.h"

#include <atomic>

#include "platform/com.h"
#include "platform/last_error.h"

namespace korvel {

namespace {

// Engines installed by tests in place of the real one of a kind.
std::atomic<PortEngine*> engineOverride[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
// The selected kind, read without the selection lock on every send.
std::atomic<int> selectedKind{0};

PortEngine* engineFor(PortEngineKind kind) {
  const int k = static_cast<int>(kind);
  if (k < 1 || k > 4) return nullptr;
  if (PortEngine* e = engineOverride[k].load(std::memory_order_acquire)) return e;
  switch (kind) {
    case PortEngineKind::Wms: return &wmsPortEngine();
    case PortEngineKind::PortDriver: return &driverPortEngine();
    case PortEngineKind::VdVirtualMidi: return &vdPortEngine();
    case PortEngineKind::Jack: return jackPortEngine();
    default: return nullptr;
  }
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
  if (currentPortEngine() == PortEngineKind::Wms) {
    // The service's interfaces are called from the multithreaded apartment.
    platform::ComScope apartment(platform::Apartment::Multithreaded);
    e->close(handle);
    return;
  }
  e->close(handle);
}

bool sendEnginePort(PortHandle handle, const std::uint8_t* data, std::uint32_t length) {
  if (handle == nullptr) return false;
  PortEngine* e = currentEngine();
  if (e == nullptr) return false;
  if (data == nullptr && currentPortEngine() == PortEngineKind::Wms) return false;
  return e->send(handle, data, length);
}

bool ownLoopbackExists(std::u16string_view name) {
  if (currentPortEngine() != PortEngineKind::Wms) return false;
  PortEngine* e = currentEngine();
  return e != nullptr && e->ownLoopbackExists(name);
}

bool renameEnginePort(PortHandle handle, const char16_t* name) {
  if (handle == nullptr || name == nullptr) return false;
  PortEngine* e = currentEngine();
  return e != nullptr && e->rename(handle, name);
}

bool portEngineServing() {
  PortEngine* e = currentEngine();
  return e == nullptr || e->serving();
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
