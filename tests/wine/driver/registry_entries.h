// Registry entries a case sets up in the suite's Wine prefix and takes away
// again, and the ones it reads back.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace korvel::wine {

// The value "EBWebView" of the Evergreen runtime's client state, as the
// runtime's installer leaves it; removed again when the object goes.
class RuntimeEntry {
 public:
  RuntimeEntry(HKEY root, const std::wstring& runtimeFolder);
  ~RuntimeEntry();
  RuntimeEntry(const RuntimeEntry&) = delete;
  RuntimeEntry& operator=(const RuntimeEntry&) = delete;
  bool ok() const { return ok_; }

 private:
  HKEY root_;
  bool ok_ = false;
};

// The per-user Run value of that name, when there is one.
std::optional<std::wstring> runValue(const std::wstring& name);
void deleteRunValue(const std::wstring& name);

}  // namespace korvel::wine
