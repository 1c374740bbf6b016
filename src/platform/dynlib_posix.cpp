#include <dlfcn.h>

#include "platform/dynlib.h"
#include "platform/last_error.h"
#include "platform/text.h"

namespace korvel::platform {

namespace {

// Here the system's libraries are shared objects named by their soname
// ("libjack.so.0"), found the way the dynamic loader finds any library:
// never in the current folder. The Windows libraries Korvel looks for
// are not installed, as on a Windows machine without them.
class PosixLibraries final : public DynamicLibraries {
 public:
  ModuleHandle loadSystemLibrary(const std::u16string& name) override {
    const std::string soname = utf16ToUtf8(name);
    if (soname.rfind("lib", 0) != 0 || soname.find(".so") == std::string::npos ||
        soname.find('/') != std::string::npos) {
      setLastError(126);  // ERROR_MOD_NOT_FOUND
      return nullptr;
    }
    void* module = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) setLastError(126);
    return module;
  }
  void* findSymbol(ModuleHandle module, const char* name) override {
    return module != nullptr ? ::dlsym(module, name) : nullptr;
  }
  void freeLibrary(ModuleHandle module) override {
    if (module != nullptr) ::dlclose(module);
  }
  // Nothing ships beside the program here that Korvel would load.
  ModuleHandle loadLibraryAt(const std::u16string&) override {
    setLastError(126);
    return nullptr;
  }
};

}  // namespace

template <>
DynamicLibraries& realFacility<DynamicLibraries>() {
  static PosixLibraries libraries;
  return libraries;
}

}  // namespace korvel::platform
