/*
 * Copies a library into the system folder, replacing a file of that name, and deletes it on
 * destruction only if the copy succeeded.
 */
#include "driver/system_library.h"

#include <windows.h>

namespace korvel::wine {

SystemLibrary::SystemLibrary(const std::filesystem::path& library) {
  wchar_t system[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  installed_ = std::filesystem::path(std::wstring(system, n)) / library.filename();
  ok_ = ::CopyFileW(library.c_str(), installed_.c_str(), FALSE) != FALSE;
}

SystemLibrary::~SystemLibrary() {
  if (ok_) ::DeleteFileW(installed_.c_str());
}

}  // namespace korvel::wine
