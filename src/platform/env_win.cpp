#include <windows.h>

#include "platform/env.h"

namespace korvel::platform {

namespace {

class WindowsEnvironment final : public Environment {
 public:
  std::optional<std::u16string> get(std::u16string_view name) override {
    const std::wstring key(name.begin(), name.end());
    ::SetLastError(ERROR_SUCCESS);
    DWORD size = ::GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (size == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::u16string();
    }
    // The value can change between the two calls; ask again until it fits.
    for (;;) {
      std::wstring buf(size, L'\0');
      DWORD got = ::GetEnvironmentVariableW(key.c_str(), buf.data(), size);
      if (got == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::u16string();
      }
      if (got < size) return std::u16string(buf.begin(), buf.begin() + got);
      size = got;
    }
  }
};

}  // namespace

template <>
Environment& realFacility<Environment>() {
  static WindowsEnvironment env;
  return env;
}

}  // namespace korvel::platform
