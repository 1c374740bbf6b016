#include "platform/dynlib.h"
#include "platform/last_error.h"

namespace korvel::platform {

namespace {

// The libraries Korvel looks for are Windows libraries; here none is
// installed, as on a Windows machine without them.
class NoLibraries final : public DynamicLibraries {
 public:
  ModuleHandle loadSystemLibrary(const std::u16string&) override {
    setLastError(126);  // ERROR_MOD_NOT_FOUND
    return nullptr;
  }
  ModuleHandle loadLibraryAt(const std::u16string&) override {
    setLastError(126);
    return nullptr;
  }
  void* findSymbol(ModuleHandle, const char*) override { return nullptr; }
  void freeLibrary(ModuleHandle) override {}
};

}  // namespace

template <>
DynamicLibraries& realFacility<DynamicLibraries>() {
  static NoLibraries libraries;
  return libraries;
}

}  // namespace korvel::platform
