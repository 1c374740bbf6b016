/*
 * Answers registry calls from a list of keys in memory, each holding its values in a vector. A
 * caller opens a key, gets the address of a handle record, and passes it to the enumerate, set and
 * delete calls, which check the access stored in that record before touching the key. String reads
 * go by path and need no handle. Tests fill and inspect the same keys through calls that skip the
 * access checks. Public methods take the one mutex, directly or through the method they forward
 * to, while the private lookups expect it to be held already.
 */
#include "sim/sim_registry.h"

#include <algorithm>

#include "platform/text.h"

namespace korvel::sim {

using platform::RegAccess;
using platform::RegKey;

SimRegistry::Key* SimRegistry::find(std::u16string_view path) {
  for (auto& k : keys_) {
    if (namesEqual(k.path, path)) return &k;
  }
  return nullptr;
}

// Only the exact path is added; no parent keys are made for it. A new key has no values and
// refuses nothing.
SimRegistry::Key& SimRegistry::findOrCreate(std::u16string_view path) {
  if (Key* k = find(path)) return *k;
  keys_.push_back(Key{std::u16string(path), {}, false, false});
  return keys_.back();
}

// The result points into the key's vector, so it is good only until a value is added or erased.
RegValue* SimRegistry::findValue(Key& key, std::u16string_view name) {
  for (auto& v : key.values) {
    if (namesEqual(v.name, name)) return &v;
  }
  return nullptr;
}

RegKey SimRegistry::openUserKey(std::u16string_view path, RegAccess access) {
  std::lock_guard lock(mutex_);
  Key* k = find(path);
  if (k == nullptr) return nullptr;
  // Each refusal flag blocks only its own kind of access: a key with refuseRead set can still be
  // opened for SetValue. The caller gets null both for a refused key and for a missing one.
  if ((access == RegAccess::Read && k->refuseRead) || (access == RegAccess::SetValue && k->refuseSet)) return nullptr;
  handles_.push_back(Handle{k, access});
  return &handles_.back();
}

void SimRegistry::closeKey(RegKey key) {
  std::lock_guard lock(mutex_);
  // Records are matched by address, so a null key or one already closed removes nothing. The other
  // handles keep their addresses because the records live in a list.
  handles_.remove_if([key](const Handle& h) { return &h == key; });
}

long SimRegistry::enumValueName(RegKey key, std::uint32_t index, std::size_t bufferUnits, std::u16string& name) {
  std::lock_guard lock(mutex_);
  // The key must be a handle that is still open; it is dereferenced without a check.
  auto* h = static_cast<Handle*>(key);
  if (h->access != RegAccess::Read) return platform::kRegAccessDenied;
  // The index is a position in the vector, so deleting value 0 moves the former value 1 to index
  // 0. A caller that deletes while enumerating has to allow for that.
  if (index >= h->key->values.size()) return platform::kRegNoMoreItems;
  const std::u16string& n = h->key->values[index].name;
  // The buffer holds the terminator too.
  if (n.size() >= bufferUnits) return platform::kRegMoreData;
  name = n;
  return platform::kRegSuccess;
}

long SimRegistry::getUserString(std::u16string_view path, std::u16string_view value, std::size_t bufferBytes,
                                std::u16string& text) {
  std::lock_guard lock(mutex_);
  Key* k = find(path);
  if (k == nullptr || k->refuseRead) return k == nullptr ? platform::kRegFileNotFound : platform::kRegAccessDenied;
  RegValue* v = findValue(*k, value);
  if (v == nullptr) return platform::kRegFileNotFound;
  // Without RRF_NOEXPAND an expandable text passes as REG_SZ; this registry
  // has no environment to expand it with.
  if (v->type != RegType::String && v->type != RegType::ExpandString) return platform::kRegUnsupportedType;
  // The size is in bytes and includes the terminator: a text of 3 units needs (3 + 1) * 2 = 8
  // bytes.
  if ((v->text.size() + 1) * 2 > bufferBytes) return platform::kRegMoreData;
  text = v->text;
  return platform::kRegSuccess;
}

long SimRegistry::getString32(platform::RegHive hive, std::u16string_view path, std::u16string_view value,
                              std::size_t bufferBytes, std::u16string& text) {
  // No lock is taken here, because getUserString takes the mutex and it is not recursive.
  if (hive == platform::RegHive::CurrentUser) return getUserString(path, value, bufferBytes, text);
  return getUserString(std::u16string(kMachinePrefix) + std::u16string(path), value, bufferBytes, text);
}

long SimRegistry::setString(RegKey key, std::u16string_view name, std::u16string_view data) {
  std::lock_guard lock(mutex_);
  auto* h = static_cast<Handle*>(key);
  if (h->access != RegAccess::SetValue) return platform::kRegAccessDenied;
  // Overwriting keeps the value's position and the spelling of its stored name, but turns its type
  // into String whatever it was before.
  if (RegValue* v = findValue(*h->key, name)) {
    v->type = RegType::String;
    v->text = std::u16string(data);
  } else {
    h->key->values.push_back(RegValue{std::u16string(name), RegType::String, std::u16string(data)});
  }
  return platform::kRegSuccess;
}

long SimRegistry::deleteValue(RegKey key, std::u16string_view name) {
  std::lock_guard lock(mutex_);
  auto* h = static_cast<Handle*>(key);
  if (h->access != RegAccess::SetValue) return platform::kRegAccessDenied;
  auto& values = h->key->values;
  auto it = std::find_if(values.begin(), values.end(), [&](const RegValue& v) { return namesEqual(v.name, name); });
  if (it == values.end()) return platform::kRegFileNotFound;
  values.erase(it);
  return platform::kRegSuccess;
}

void SimRegistry::createKey(std::u16string_view path) {
  std::lock_guard lock(mutex_);
  findOrCreate(path);
}

void SimRegistry::put(std::u16string_view path, std::u16string_view name, std::u16string_view text, RegType type) {
  std::lock_guard lock(mutex_);
  Key& k = findOrCreate(path);
  if (RegValue* v = findValue(k, name)) {
    v->type = type;
    v->text = std::u16string(text);
  } else {
    k.values.push_back(RegValue{std::u16string(name), type, std::u16string(text)});
  }
}

std::optional<RegValue> SimRegistry::get(std::u16string_view path, std::u16string_view name) {
  std::lock_guard lock(mutex_);
  Key* k = find(path);
  if (k == nullptr) return std::nullopt;
  RegValue* v = findValue(*k, name);
  if (v == nullptr) return std::nullopt;
  return *v;
}

std::vector<std::u16string> SimRegistry::valueNames(std::u16string_view path) {
  std::lock_guard lock(mutex_);
  std::vector<std::u16string> out;
  if (Key* k = find(path)) {
    for (const auto& v : k->values) out.push_back(v.name);
  }
  return out;
}

// Creates the key if it is absent, so a refused path then exists. Handles already open keep
// working, and get and put ignore the flags.
void SimRegistry::refuse(std::u16string_view path, RegAccess access) {
  std::lock_guard lock(mutex_);
  Key& k = findOrCreate(path);
  (access == RegAccess::Read ? k.refuseRead : k.refuseSet) = true;
}

int SimRegistry::openCount() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(handles_.size());
}

}  // namespace korvel::sim
