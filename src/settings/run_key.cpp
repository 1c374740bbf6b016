#include "settings/run_key.h"

#include <string>

#include "platform/paths.h"
#include "platform/registry.h"

namespace korvel {

namespace {

constexpr std::size_t kRunValueBytes = 2048;
constexpr std::uint32_t kModulePathUnits = 260;

}  // namespace

bool runValueExists(std::u16string_view valueName) {
  std::u16string text;
  return platform::registry().getUserString(kRunKeyPath, valueName, kRunValueBytes, text) == platform::kRegSuccess;
}

void deleteRunValue(std::u16string_view valueName) {
  platform::Registry& registry = platform::registry();
  platform::RegKeyScope key(registry, registry.openUserKey(kRunKeyPath, platform::RegAccess::SetValue));
  if (key) registry.deleteValue(key.get(), valueName);
}

bool isRunKeyAutostartOn() { return runValueExists(kKorvelRunValue); }

void setRunKeyAutostart(bool on) {
  platform::Registry& registry = platform::registry();
  platform::RegKeyScope key(registry, registry.openUserKey(kRunKeyPath, platform::RegAccess::SetValue));
  if (!key) return;
  if (!on) {
    registry.deleteValue(key.get(), kKorvelRunValue);
    return;
  }
  // A path that fills the buffer may be cut short; an entry that starts a
  // program that is not there would be worse than leaving it as it was.
  const auto exe = platform::executablePath(kModulePathUnits);
  if (!exe) return;
  registry.setString(key.get(), kKorvelRunValue, u"\"" + *exe + u"\" --tray");
}

}  // namespace korvel
