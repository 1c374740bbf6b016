/*
 * Loads the driver's DLL on demand and passes port calls on to its entry points. load has to
 * succeed first: it resolves the functions, makes the library answer once, stores the pointers and
 * only then sets loaded_. The other calls test that flag and go through the pointers without
 * taking the lock.
 */
#include "portengines/vd/vd_library.h"

#include "platform/last_error.h"

namespace korvel::vd {

VdLibrary::~VdLibrary() {
  std::lock_guard guard(lock_);
  if (module_ != nullptr) platform::dynlib().freeLibrary(module_);
}

bool VdLibrary::load() {
  std::lock_guard guard(lock_);
  // Relaxed is enough here because the mutex already orders this read after an earlier load.
  if (loaded_.load(std::memory_order_relaxed)) return true;
  auto& libraries = platform::dynlib();
  platform::ModuleHandle module = libraries.loadSystemLibrary(kLibraryName);
  if (module == nullptr) return false;
  auto create = reinterpret_cast<CreatePortEx2Fn>(libraries.findSymbol(module, kCreatePortEx2));
  auto close = reinterpret_cast<ClosePortFn>(libraries.findSymbol(module, kClosePort));
  auto send = reinterpret_cast<SendDataFn>(libraries.findSymbol(module, kSendData));
  auto version = reinterpret_cast<GetDriverVersionFn>(libraries.findSymbol(module, kGetDriverVersion));
  bool answers = false;
  if (create != nullptr && close != nullptr && send != nullptr && version != nullptr) {
    std::uint16_t major = 0, minor = 0, release = 0, build = 0;
    // Only the returned pointer counts; a null means the library is present but can't be used. The
    // version numbers are dropped.
    answers = version(&major, &minor, &release, &build) != nullptr;
  }
  if (!answers) {
    // Nothing has been stored in the object yet, so after a failure a later call starts afresh.
    libraries.freeLibrary(module);
    return false;
  }
  module_ = module;
  create_ = create;
  close_ = close;
  send_ = send;
  // Must stay the last store: its release makes the pointers above visible to a thread whose
  // loaded() reads true.
  loaded_.store(true, std::memory_order_release);
  return true;
}

bool VdLibrary::loaded() const { return loaded_.load(std::memory_order_acquire); }

PortHandle VdLibrary::createPort(const char16_t* name, PortReceiveCallback callback, void* context,
                                 std::uint32_t maxSysex) {
  if (!loaded()) {
    // Sets an error itself because no library call ran that could have set one.
    platform::setLastError(platform::kErrorFileNotFound);
    return nullptr;
  }
  void* port = create_(name, callback, context, maxSysex, kCreateFlags);
  // The last error is read straight after the create, before another call can change it. The retry
  // goes from flags 15 to 3, and any other error is returned to the caller as it is.
  if (port == nullptr && platform::lastError() == kErrorRetryWithFewerFlags) {
    port = create_(name, callback, context, maxSysex, kCreateFlagsFallback);
  }
  return port;
}

void VdLibrary::closePort(PortHandle port) {
  if (port == nullptr || !loaded()) return;
  close_(port);
}

bool VdLibrary::sendData(PortHandle port, const std::uint8_t* bytes, std::uint32_t length) {
  if (port == nullptr || !loaded()) return false;
  return send_(port, bytes, length) != 0;
}

VdLibrary& vdLibrary() {
  // Never destroyed: ports of the library may still be open while the
  // process ends, and their threads live in the module.
  static VdLibrary* library = new VdLibrary;
  return *library;
}

}  // namespace korvel::vd
