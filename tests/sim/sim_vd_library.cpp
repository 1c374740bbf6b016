/*
 * Plays the part of a loaded DLL. While an object lives it replaces the library facility, so code
 * under test loads the module, looks up entry points by name and calls them as plain functions.
 * Those functions have no object of their own and reach the current one through a global pointer,
 * then record the call and answer from the queued or preset results. Ports stay owned by the
 * object until it is destroyed, even after they are closed, so tests can still read what was sent.
 */
#include "sim/sim_vd_library.h"

#include <atomic>
#include <cstring>

#include "platform/last_error.h"

namespace korvel::sim {

namespace {

// The static entry points dereference this without a null check, so they may be called only while
// a SimVdLibrary exists.
std::atomic<SimVdLibrary*> active{nullptr};

constexpr std::uint32_t kErrorModNotFound = 126;
constexpr std::uint32_t kErrorInvalidHandle = 6;

}  // namespace

// The exchange installs this object and keeps the override it displaced, which the destructor puts
// back.
SimVdLibrary::SimVdLibrary() : previous_(platform::facilityOverride<platform::DynamicLibraries>.exchange(this)) {
  active.store(this);
}

SimVdLibrary::~SimVdLibrary() {
  active.store(nullptr);
  platform::facilityOverride<platform::DynamicLibraries>.store(previous_);
}

void SimVdLibrary::queueCreateErrors(std::initializer_list<std::uint32_t> codes) {
  std::lock_guard guard(mutex_);
  createErrors_.insert(createErrors_.end(), codes);
}

int SimVdLibrary::loads() const {
  std::lock_guard guard(mutex_);
  return loads_;
}
int SimVdLibrary::frees() const {
  std::lock_guard guard(mutex_);
  return frees_;
}
int SimVdLibrary::closes() const {
  std::lock_guard guard(mutex_);
  return closes_;
}
std::vector<std::u16string> SimVdLibrary::loadedNames() const {
  std::lock_guard guard(mutex_);
  return loadedNames_;
}
std::vector<SimVdLibrary::CreateCall> SimVdLibrary::creates() const {
  std::lock_guard guard(mutex_);
  return creates_;
}

// A handle is the port's own address. Each Port is allocated separately, so its address holds
// while the vector grows, and an unknown or null handle yields null.
SimVdLibrary::Port* SimVdLibrary::port(PortHandle handle) {
  std::lock_guard guard(mutex_);
  for (auto& p : ports_)
    if (p.get() == handle) return p.get();
  return nullptr;
}

// The mutex is free again once port returns, so the callback may call back into sendData or
// closePort without deadlock. Empty input arrives as a null pointer with length 0.
void SimVdLibrary::deliver(PortHandle handle, const std::vector<std::uint8_t>& bytes) {
  Port* p = port(handle);
  if (p == nullptr || p->closed) return;
  p->callback(handle, bytes.empty() ? nullptr : bytes.data(), static_cast<std::uint32_t>(bytes.size()), p->context);
}

platform::ModuleHandle SimVdLibrary::loadSystemLibrary(const std::u16string& name) {
  std::lock_guard guard(mutex_);
  // Noted before the check, so names that fail to load are listed too, while loads_ counts only
  // successes.
  loadedNames_.push_back(name);
  if (!installed || name != u"vdVirtualMIDI64.dll") {
    platform::setLastError(kErrorModNotFound);
    return nullptr;
  }
  ++loads_;
  return &moduleToken_;
}

void* SimVdLibrary::findSymbol(platform::ModuleHandle module, const char* name) {
  if (module != &moduleToken_) return nullptr;
  {
    std::lock_guard guard(mutex_);
    // A name listed as missing resolves to null even though the function exists here, as with a
    // library that lacks that export.
    if (missingExports.count(name) != 0) return nullptr;
  }
  if (std::strcmp(name, "virtualMIDICreatePortEx2") == 0) return reinterpret_cast<void*>(&createPortEx2);
  if (std::strcmp(name, "virtualMIDIClosePort") == 0) return reinterpret_cast<void*>(&closePort);
  if (std::strcmp(name, "virtualMIDISendData") == 0) return reinterpret_cast<void*>(&sendData);
  if (std::strcmp(name, "virtualMIDIGetDriverVersion") == 0) return reinterpret_cast<void*>(&getDriverVersion);
  return nullptr;
}

void SimVdLibrary::freeLibrary(platform::ModuleHandle module) {
  std::lock_guard guard(mutex_);
  if (module == &moduleToken_) ++frees_;
}

void* KORVEL_WINAPI SimVdLibrary::createPortEx2(const char16_t* name, PortReceiveCallback callback, void* context,
                                                std::uint32_t maxSysex, std::uint32_t flags) {
  SimVdLibrary* self = active.load();
  std::lock_guard guard(self->mutex_);
  // Recorded before the answer is chosen, so failed creates appear in creates as well.
  self->creates_.push_back({name, callback, context, maxSysex, flags});
  std::uint32_t error = 0;
  // Each call uses up one queued answer. With 0 and 5 queued, the first create makes a port, the
  // second returns null with last error 5, and the third finds the queue empty and makes a port.
  if (!self->createErrors_.empty()) {
    error = self->createErrors_.front();
    self->createErrors_.pop_front();
  }
  if (error != 0) {
    platform::setLastError(error);
    return nullptr;
  }
  auto port = std::make_unique<Port>();
  port->name = name;
  port->callback = callback;
  port->context = context;
  self->ports_.push_back(std::move(port));
  return self->ports_.back().get();
}

void KORVEL_WINAPI SimVdLibrary::closePort(void* port) {
  SimVdLibrary* self = active.load();
  std::lock_guard guard(self->mutex_);
  // Counts every call, including repeated closes and unknown handles; the port is only marked, not
  // removed.
  ++self->closes_;
  for (auto& p : self->ports_)
    if (p.get() == port) p->closed = true;
}

std::uint8_t KORVEL_WINAPI SimVdLibrary::sendData(void* port, const std::uint8_t* bytes, std::uint32_t length) {
  SimVdLibrary* self = active.load();
  std::lock_guard guard(self->mutex_);
  for (auto& p : self->ports_) {
    if (p.get() != port) continue;
    // A closed port gets the same answer as an unknown handle: last error 6 and a result of 0.
    if (p->closed) break;
    // The bytes are kept even when sendAnswer is false; that refusal returns 0 without setting a
    // last error.
    p->sent.emplace_back(bytes, bytes + length);
    return self->sendAnswer ? 1 : 0;
  }
  platform::setLastError(kErrorInvalidHandle);
  return 0;
}

const char16_t* KORVEL_WINAPI SimVdLibrary::getDriverVersion(std::uint16_t* major, std::uint16_t* minor,
                                                             std::uint16_t* release, std::uint16_t* build) {
  SimVdLibrary* self = active.load();
  std::lock_guard guard(self->mutex_);
  // On failure the four outputs are left unwritten.
  if (!self->versionAnswers) return nullptr;
  *major = 1;
  *minor = 3;
  *release = 0;
  *build = 43;
  return u"1.3.0.43";
}

}  // namespace korvel::sim
