// Loading a library that another vendor installs on the system. Only the
// system folder is searched, so a file of the same name dropped beside the
// program or in the current folder is never picked up. On POSIX the name is
// a soname, found by the dynamic loader's own search.
#pragma once

#include <string>

#include "platform/seam.h"

namespace korvel::platform {

using ModuleHandle = void*;

class DynamicLibraries {
 public:
  virtual ~DynamicLibraries() = default;
  // LoadLibraryExW(name, no file, LOAD_LIBRARY_SEARCH_SYSTEM32); null with
  // the last error set when it cannot be loaded.
  virtual ModuleHandle loadSystemLibrary(const std::u16string& name) = 0;
  // GetProcAddress; null when the module has no export of that name.
  virtual void* findSymbol(ModuleHandle module, const char* name) = 0;
  // FreeLibrary.
  virtual void freeLibrary(ModuleHandle module) = 0;
};

template <>
DynamicLibraries& realFacility<DynamicLibraries>();

inline DynamicLibraries& dynlib() { return facility<DynamicLibraries>(); }

}  // namespace korvel::platform
