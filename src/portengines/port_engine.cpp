/*
 * Forwards the core's port calls to the one engine selected for the run, and answers with a
 * neutral result while there is none. A choice is stored in the selection under its lock and then
 * published into two atomics, so the forwarding calls read the engine without that lock. The
 * engine comes from the engine table unless a test has installed its own for that kind. The client
 * name is shared state apart from this, under a mutex of its own.
 */
#include "portengines/port_engine.h"

#include <atomic>
#include <string>

#include "platform/last_error.h"
#include "platform/text.h"
#include "portengines/port_engine_table.h"

namespace korvel {

namespace {

// Engines installed by tests in place of the real one of a kind.
std::atomic<PortEngine*> engineOverride[kPortEngineKindCount] = {};
// The selected kind, and the engine that serves it, read without the
// selection lock on every send.
std::atomic<int> selectedKind{0};
std::atomic<PortEngine*> selectedEngine{nullptr};

// Looks up the row first, so a kind without one gives null even if an override is installed for
// it. Otherwise an override wins over the row's engine.
PortEngine* engineFor(PortEngineKind kind) {
  const PortEngineRow* row = portEngineRow(kind);
  if (row == nullptr) return nullptr;
  // A kind of a row that a test added has no place for a test's stand-in.
  const auto index = static_cast<std::size_t>(kind);
  if (index < std::size(engineOverride)) {
    if (PortEngine* e = engineOverride[index].load(std::memory_order_acquire)) return e;
  }
  return &row->engine();
}

PortEngine* currentEngine() { return selectedEngine.load(std::memory_order_acquire); }

}  // namespace

std::u16string nameTakenText(std::u16string_view name) {
  return u"Another program already has a MIDI port called \"" + std::u16string(name) +
         u"\". Is loopMIDI still running?";
}

std::u16string portErrorText(std::uint32_t code, std::u16string_view name) {
  switch (code) {
    case platform::kErrorFileNotFound:
    case platform::kErrorPathNotFound: return u"The Korvel port driver isn't installed.";
    case platform::kErrorTooManyNames: return u"All 64 ports are in use. Delete one first.";
    case platform::kErrorInvalidName: return u"Windows doesn't accept that port name.";
    case platform::kErrorAlreadyExists: return nameTakenText(name);
    case platform::kErrorRevisionMismatch: return u"The port driver is too old. Install the latest one.";
    // Keeps the number for codes without a text of their own: code 5 ends in "(error 5).".
    default: return u"Windows refused the port (error " + asciiToUtf16(std::to_string(code)) + u").";
  }
}

PortEngineSelection& portEngineSelection() {
  static PortEngineSelection selection;
  return selection;
}

PortEngineKind currentPortEngine() { return static_cast<PortEngineKind>(selectedKind.load(std::memory_order_acquire)); }

// Called with the selection lock held by whoever stores a choice.
void publishPortEngineKind(PortEngineKind kind) {
  // The engine is stored before the kind, so a thread that reads the new kind also finds its
  // engine. In between, the old kind can still be read beside the new engine.
  selectedEngine.store(engineFor(kind), std::memory_order_release);
  selectedKind.store(static_cast<int>(kind), std::memory_order_release);
}

PortHandle createEnginePort(const char16_t* name, PortReceiveCallback callback, void* context, std::uint32_t maxSysex) {
  PortEngine* e = currentEngine();
  if (e == nullptr) {
    // portErrorText turns this code into the text about a port driver that isn't installed.
    platform::setLastError(platform::kErrorFileNotFound);
    return nullptr;
  }
  return e->create(name, callback, context, maxSysex);
}

void closeEnginePort(PortHandle handle) {
  if (handle == nullptr) return;
  PortEngine* e = currentEngine();
  if (e == nullptr) return;
  // The handle goes to the engine selected now, which must be the one that made it; handles carry
  // no mark of their engine.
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

bool renameEnginePort(PortHandle handle, const char16_t* name) {
  if (handle == nullptr || name == nullptr) return false;
  PortEngine* e = currentEngine();
  return e != nullptr && e->rename(handle, name);
}

bool portEngineServing() {
  PortEngine* e = currentEngine();
  // False means an engine that expects to make ports again, so having no engine counts as serving
  // and nothing waits for one.
  return e == nullptr || e->serving();
}

void releasePortEngine() {
  if (PortEngine* e = currentEngine()) e->release();
}

std::u16string_view engineInputTransport() {
  PortEngine* e = currentEngine();
  // An empty view also stands for an engine without inputs of its own, so both cases lead to the
  // system's inputs.
  return e != nullptr ? e->inputTransport() : std::u16string_view();
}

std::vector<std::u16string> engineInputNames() {
  PortEngine* e = currentEngine();
  return e != nullptr ? e->inputNames() : std::vector<std::u16string>();
}

PortHandle watchEngineInput(const char16_t* name, PortReceiveCallback callback, void* context) {
  PortEngine* e = currentEngine();
  return e != nullptr && name != nullptr ? e->watchInput(name, callback, context) : nullptr;
}

void unwatchEngineInput(PortHandle handle) {
  if (handle == nullptr) return;
  if (PortEngine* e = currentEngine()) e->unwatchInput(handle);
}

PortEngineFacts portEngineFacts() {
  PortEngine* e = currentEngine();
  return e != nullptr ? e->facts() : PortEngineFacts{};
}

namespace {

struct ClientName {
  std::mutex lock;
  std::u16string name = u"Korvel";
};

ClientName& clientName() {
  static ClientName state;
  return state;
}

}  // namespace

void setPortEngineClientName(std::u16string name) {
  std::lock_guard guard(clientName().lock);
  clientName().name = std::move(name);
}

std::u16string portEngineClientName() {
  std::lock_guard guard(clientName().lock);
  // The copy is made before the guard lets go, so the caller's string is unaffected by a later
  // set.
  return clientName().name;
}

ScopedPortEngine::ScopedPortEngine(PortEngineKind kind, PortEngine& engine) : kind_(kind) {
  auto& sel = portEngineSelection();
  std::lock_guard lock(sel.lock);
  // The override must be in place before the publish below, because engineFor reads it there. The
  // kind indexes the table directly and so must be below kPortEngineKindCount.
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
  // Put back before publishing, since the previous kind may be this same one. Nested scopes must
  // end in reverse order: with A outside and B inside, ending B brings back A, and ending A brings
  // back what was there before.
  engineOverride[static_cast<int>(kind_)].store(previousEngine_);
  sel.selected = previousSelected_;
  sel.kind = previousKind_;
  publishPortEngineKind(previousKind_);
}

}  // namespace korvel
