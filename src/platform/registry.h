// The registry, as far as Korvel reads and writes it: the Run key and
// loopMIDI's port key, both under HKEY_CURRENT_USER, and the installed
// WebView2 runtime's folder, read from either hive. The operations keep
// the shape of the Win32 calls (status codes, buffer sizes) so that the rules
// built on them are the same on every build and can be tested anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/seam.h"

namespace korvel::platform {

using RegKey = void*;

enum class RegAccess { Read, SetValue };  // KEY_READ, KEY_SET_VALUE
enum class RegHive { LocalMachine, CurrentUser };

// Status codes of the registry calls.
inline constexpr long kRegSuccess = 0;
inline constexpr long kRegFileNotFound = 2;
inline constexpr long kRegAccessDenied = 5;
inline constexpr long kRegMoreData = 234;
inline constexpr long kRegNoMoreItems = 259;
inline constexpr long kRegUnsupportedType = 1630;

class Registry {
 public:
  virtual ~Registry() = default;
  // RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, access): the key, or null.
  virtual RegKey openUserKey(std::u16string_view path, RegAccess access) = 0;
  virtual void closeKey(RegKey key) = 0;
  // RegEnumValueW(key, index, name, &units, no type, no data) with a name
  // buffer of `bufferUnits` units including the terminator. On success the
  // name is set; a name that does not fit answers kRegMoreData.
  virtual long enumValueName(RegKey key, std::uint32_t index, std::size_t bufferUnits, std::u16string& name) = 0;
  // RegGetValueW(HKEY_CURRENT_USER, path, value, RRF_RT_REG_SZ, no type,
  // buffer, &bytes) with a buffer of `bufferBytes` bytes. On success the
  // text (without its terminator) is set.
  virtual long getUserString(std::u16string_view path, std::u16string_view value, std::size_t bufferBytes,
                             std::u16string& text) = 0;
  // RegOpenKeyExW(hive, path, 0, KEY_READ | KEY_WOW64_32KEY), then
  // RegGetValueW(that key, no subkey, value, RRF_RT_REG_SZ, no type, buffer,
  // &bytes) with a buffer of `bufferBytes` bytes, and the key closed again.
  // The 32-bit view is where 32-bit installers (EdgeUpdate) write.
  virtual long getString32(RegHive hive, std::u16string_view path, std::u16string_view value, std::size_t bufferBytes,
                           std::u16string& text) = 0;
  // RegSetValueExW(key, name, 0, REG_SZ, data, (length + 1) * 2): the text
  // with its terminating NUL.
  virtual long setString(RegKey key, std::u16string_view name, std::u16string_view data) = 0;
  // RegDeleteValueW(key, name).
  virtual long deleteValue(RegKey key, std::u16string_view name) = 0;
};

template <>
Registry& realFacility<Registry>();

inline Registry& registry() { return facility<Registry>(); }

// Closes a key when the block that opened it ends.
class RegKeyScope {
 public:
  RegKeyScope(Registry& registry, RegKey key) : registry_(registry), key_(key) {}
  ~RegKeyScope() {
    if (key_ != nullptr) registry_.closeKey(key_);
  }
  RegKeyScope(const RegKeyScope&) = delete;
  RegKeyScope& operator=(const RegKeyScope&) = delete;
  RegKey get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }

 private:
  Registry& registry_;
  RegKey key_;
};

}  // namespace korvel::platform
