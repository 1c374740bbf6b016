/*
 * Writes, reads and removes the registry values that test cases depend on. RuntimeEntry ties one
 * value to its own lifetime, while the Run value functions act on the current user's key directly.
 */
#include "driver/registry_entries.h"

namespace korvel::wine {

namespace {

constexpr wchar_t kClientState[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

}  // namespace

RuntimeEntry::RuntimeEntry(HKEY root, const std::wstring& runtimeFolder) : root_(root) {
  HKEY key = nullptr;
  // The 32-bit view is named here and in the destructor alike; with different views the value
  // would be left behind.
  if (::RegCreateKeyExW(root, kClientState, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  // The size is in bytes and includes the terminator, so a path of 3 characters is stored as 8
  // bytes.
  ok_ = ::RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(runtimeFolder.c_str()),
                         static_cast<DWORD>((runtimeFolder.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  ::RegCloseKey(key);
}

// Takes away only the value; the key stays, even if the constructor created it.
RuntimeEntry::~RuntimeEntry() {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root_, kClientState, 0, KEY_WRITE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) return;
  ::RegDeleteValueW(key, L"EBWebView");
  ::RegCloseKey(key);
}

std::optional<std::wstring> runValue(const std::wstring& name) {
  wchar_t buffer[2048];
  DWORD size = sizeof buffer;
  // A value that is missing, not a string or too long for the buffer gives nullopt. RegGetValueW
  // guarantees the terminator that the return below relies on.
  if (::RegGetValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(), RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(buffer);
}

void deleteRunValue(const std::wstring& name) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS) return;
  ::RegDeleteValueW(key, name.c_str());
  ::RegCloseKey(key);
}

}  // namespace korvel::wine
