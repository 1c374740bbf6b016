// How the test-only DLLs leave their record for the suite: one line appended
// per call, the file opened anew each time with every sharing mode, so the
// suite can read it at any moment while korvel.exe runs.
#pragma once

#include <windows.h>

#include <string>

namespace korvel::wine {

inline void appendLine(const std::wstring& path, const std::string& line) {
  HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD written = 0;
  ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(file);
}

}  // namespace korvel::wine
