// An in-memory HKEY_CURRENT_USER with the answers of the Win32 registry
// calls: case-insensitive key and value names, values in the order they were
// first written, typed data, access rights checked per open key, and keys
// that can be made to refuse opening.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace korvel::sim {

enum class RegType { String, ExpandString, Dword, Binary };

struct RegValue {
  std::u16string name;
  RegType type = RegType::String;
  std::u16string text;  // the data of String and ExpandString values
};

class SimRegistry final : public platform::Registry {
 public:
  static constexpr char16_t kMachinePrefix[] = u"HKLM\\";
  platform::RegKey openUserKey(std::u16string_view path, platform::RegAccess access) override;
  void closeKey(platform::RegKey key) override;
  long enumValueName(platform::RegKey key, std::uint32_t index, std::size_t bufferUnits, std::u16string& name) override;
  long getUserString(std::u16string_view path, std::u16string_view value, std::size_t bufferBytes,
                     std::u16string& text) override;
  // Keys of HKEY_LOCAL_MACHINE are kept apart under the path prefix
  // kMachinePrefix; HKEY_CURRENT_USER is the plain path.
  long getString32(platform::RegHive hive, std::u16string_view path, std::u16string_view value, std::size_t bufferBytes,
                   std::u16string& text) override;
  long setString(platform::RegKey key, std::u16string_view name, std::u16string_view data) override;
  long deleteValue(platform::RegKey key, std::u16string_view name) override;

  // Test side.
  void createKey(std::u16string_view path);
  void put(std::u16string_view path, std::u16string_view name, std::u16string_view text,
           RegType type = RegType::String);
  std::optional<RegValue> get(std::u16string_view path, std::u16string_view name);
  std::vector<std::u16string> valueNames(std::u16string_view path);
  // Opening the key with this access fails with access denied from now on.
  void refuse(std::u16string_view path, platform::RegAccess access);
  // Keys opened and not yet closed.
  int openCount();

 private:
  struct Key {
    std::u16string path;
    std::vector<RegValue> values;
    bool refuseRead = false;
    bool refuseSet = false;
  };
  struct Handle {
    Key* key;
    platform::RegAccess access;
  };
  Key* find(std::u16string_view path);
  Key& findOrCreate(std::u16string_view path);
  static RegValue* findValue(Key& key, std::u16string_view name);

  std::mutex mutex_;
  std::list<Key> keys_;        // stable addresses for open handles
  std::list<Handle> handles_;  // a handle is the address of its record
};

// Installs a SimRegistry for the life of the object.
class ScopedRegistry {
 public:
  ScopedRegistry() : scope_(registry) {}
  SimRegistry registry;

 private:
  platform::ScopedFacility<platform::Registry> scope_;
};

}  // namespace korvel::sim
