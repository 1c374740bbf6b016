#include <windows.h>
#include <shlobj.h>

#include "platform/paths.h"

namespace korvel::platform {

namespace {

class WindowsPaths final : public Paths {
 public:
  std::optional<std::u16string> roamingAppData() override {
    PWSTR path = nullptr;
    std::optional<std::u16string> out;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path)) && path != nullptr) {
      out = std::u16string(reinterpret_cast<const char16_t*>(path));
    }
    ::CoTaskMemFree(path);  // also when the call failed
    return out;
  }

  std::uint32_t moduleFileName(char16_t* buffer, std::uint32_t units) override {
    return ::GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(buffer), units);
  }
};

}  // namespace

template <>
Paths& realFacility<Paths>() {
  static WindowsPaths paths;
  return paths;
}

}  // namespace korvel::platform
