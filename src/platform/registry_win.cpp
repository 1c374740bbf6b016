/*
 * Reads and writes the Windows registry, passing back the Win32 status codes, except that
 * openUserKey reduces a failure to null. A key from openUserKey serves enumValueName, setString
 * and deleteValue until the caller gives it to closeKey; the two string reads take a path and
 * manage without one. Output strings are assigned only on ERROR_SUCCESS. Views are copied into
 * owned strings before each call because the API expects a terminating NUL, which a view need not
 * have.
 */
#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/registry.h"

namespace korvel::platform {

namespace {

// Works because wchar_t is 16 bits wide on Windows. The pointer is good only while s lives
// unchanged.
const wchar_t* wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

class WindowsRegistry final : public Registry {
 public:
  RegKey openUserKey(std::u16string_view path, RegAccess access) override {
    const std::u16string p(path);
    HKEY key = nullptr;
    // A key opened for writing can set and delete values but not list them; enumValueName needs
    // one opened with Read.
    const REGSAM sam = access == RegAccess::Read ? KEY_READ : KEY_SET_VALUE;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, wide(p), 0, sam, &key) != ERROR_SUCCESS) return nullptr;
    return key;
  }

  void closeKey(RegKey key) override { ::RegCloseKey(static_cast<HKEY>(key)); }

  long enumValueName(RegKey key, std::uint32_t index, std::size_t bufferUnits, std::u16string& name) override {
    std::vector<wchar_t> buffer(bufferUnits + 1, L'\0');
    // Going in, this is the capacity with the terminator; coming out, the name's length without
    // it. With 256, a name of 255 units fits, and a longer one fails and leaves name as it was.
    DWORD units = static_cast<DWORD>(bufferUnits);
    const LONG status =
        ::RegEnumValueW(static_cast<HKEY>(key), index, buffer.data(), &units, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_SUCCESS) {
      name.assign(reinterpret_cast<const char16_t*>(buffer.data()), std::min<std::size_t>(units, bufferUnits));
    }
    return status;
  }

  long getUserString(std::u16string_view path, std::u16string_view value, std::size_t bufferBytes,
                     std::u16string& text) override {
    const std::u16string p(path), v(value);
    // The size is in bytes: 512 gives 256 units, plus one spare that stays NUL.
    std::vector<wchar_t> buffer(bufferBytes / sizeof(wchar_t) + 1, L'\0');
    DWORD bytes = static_cast<DWORD>(bufferBytes);
    const LONG status =
        ::RegGetValueW(HKEY_CURRENT_USER, wide(p), wide(v), RRF_RT_REG_SZ, nullptr, buffer.data(), &bytes);
    if (status == ERROR_SUCCESS) {
      // The size counts the terminator; a string stored without one still
      // ends at the first NUL.
      std::size_t units = std::min<std::size_t>(bytes / sizeof(wchar_t), bufferBytes / sizeof(wchar_t));
      std::size_t len = 0;
      while (len < units && buffer[len] != L'\0') ++len;
      // For "abc" the call reports 8 bytes, so units is 4 and the scan stops at 3, leaving the
      // terminator out.
      text.assign(reinterpret_cast<const char16_t*>(buffer.data()), len);
    }
    return status;
  }

  long getString32(RegHive hive, std::u16string_view path, std::u16string_view value, std::size_t bufferBytes,
                   std::u16string& text) override {
    const std::u16string p(path), v(value);
    HKEY key = nullptr;
    const HKEY root = hive == RegHive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    // The 32-bit view is picked when the key is opened, so a 64-bit process also sees what 32-bit
    // programs stored.
    LONG status = ::RegOpenKeyExW(root, wide(p), 0, KEY_READ | KEY_WOW64_32KEY, &key);
    if (status != ERROR_SUCCESS) return status;
    std::vector<wchar_t> buffer(bufferBytes / sizeof(wchar_t) + 1, L'\0');
    DWORD bytes = static_cast<DWORD>(bufferBytes);
    // The null subkey makes the call read from the key just opened, and so from that view.
    status = ::RegGetValueW(key, nullptr, wide(v), RRF_RT_REG_SZ, nullptr, buffer.data(), &bytes);
    ::RegCloseKey(key);
    if (status == ERROR_SUCCESS) {
      const std::size_t units = std::min<std::size_t>(bytes / sizeof(wchar_t), bufferBytes / sizeof(wchar_t));
      std::size_t len = 0;
      while (len < units && buffer[len] != L'\0') ++len;
      text.assign(reinterpret_cast<const char16_t*>(buffer.data()), len);
    }
    return status;
  }

  long setString(RegKey key, std::u16string_view name, std::u16string_view data) override {
    const std::u16string n(name), d(data);
    // The stored size must include the terminator: "abc" is written as 8 bytes.
    return ::RegSetValueExW(static_cast<HKEY>(key), wide(n), 0, REG_SZ, reinterpret_cast<const BYTE*>(d.c_str()),
                            static_cast<DWORD>((d.size() + 1) * sizeof(wchar_t)));
  }

  long deleteValue(RegKey key, std::u16string_view name) override {
    const std::u16string n(name);
    return ::RegDeleteValueW(static_cast<HKEY>(key), wide(n));
  }
};

}  // namespace

template <>
Registry& realFacility<Registry>() {
  static WindowsRegistry registry;
  return registry;
}

}  // namespace korvel::platform
