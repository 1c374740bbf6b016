#include <windows.h>

#include "platform/dynlib.h"

namespace korvel::platform {

namespace {

class WindowsLibraries final : public DynamicLibraries {
 public:
  ModuleHandle loadSystemLibrary(const std::u16string& name) override {
    return ::LoadLibraryExW(reinterpret_cast<const wchar_t*>(name.c_str()), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  ModuleHandle loadLibraryAt(const std::u16string& fullPath) override {
    return ::LoadLibraryExW(reinterpret_cast<const wchar_t*>(fullPath.c_str()), nullptr,
                            LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  void* findSymbol(ModuleHandle module, const char* name) override {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
  }
  void freeLibrary(ModuleHandle module) override {
    if (module != nullptr) ::FreeLibrary(static_cast<HMODULE>(module));
  }
};

}  // namespace

template <>
DynamicLibraries& realFacility<DynamicLibraries>() {
  static WindowsLibraries libraries;
  return libraries;
}

}  // namespace korvel::platform
