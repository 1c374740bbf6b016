#include <windows.h>
#include <tlhelp32.h>

#include "platform/processes.h"

namespace korvel::platform {

namespace {

class WindowsProcesses final : public Processes {
 public:
  std::vector<std::u16string> imageNames() override {
    std::vector<std::u16string> out;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return out;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
      entry.szExeFile[MAX_PATH - 1] = L'\0';
      out.emplace_back(reinterpret_cast<const char16_t*>(entry.szExeFile));
    }
    ::CloseHandle(snapshot);
    return out;
  }
};

}  // namespace

template <>
Processes& realFacility<Processes>() {
  static WindowsProcesses processes;
  return processes;
}

}  // namespace korvel::platform
