// Loading a library that another vendor installs on the system, or one that
// ships beside the program. Only the system folder or a full path is ever
// used, so a file of the same name in the current folder or on the search
// path is never picked up. On POSIX the name is a soname, found by the
// dynamic loader's own search.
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
  // LoadLibraryExW(fullPath, no file, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
  // LOAD_LIBRARY_SEARCH_SYSTEM32): the library at that absolute path, its
  // own dependencies taken from its folder and the system folder only. Null
  // with the last error set when it cannot be loaded.
  virtual ModuleHandle loadLibraryAt(const std::u16string& fullPath) = 0;
  // GetProcAddress; null when the module has no export of that name.
  virtual void* findSymbol(ModuleHandle module, const char* name) = 0;
  // FreeLibrary.
  virtual void freeLibrary(ModuleHandle module) = 0;
};

template <>
DynamicLibraries& realFacility<DynamicLibraries>();

inline DynamicLibraries& dynlib() { return facility<DynamicLibraries>(); }

}  // namespace korvel::platform
