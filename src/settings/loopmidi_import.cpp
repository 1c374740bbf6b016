#include "settings/loopmidi_import.h"

#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace korvel {

namespace {

constexpr std::u16string_view kLoopMidiPortsKey = u"Software\\Verodane\\loopMIDI\\Ports";
constexpr std::size_t kValueNameUnits = 256;

}  // namespace

std::vector<std::u16string> loopMidiPortNames() {
  std::vector<std::u16string> names;
  platform::Registry& registry = platform::registry();
  platform::RegKeyScope key(registry, registry.openUserKey(kLoopMidiPortsKey, platform::RegAccess::Read));
  if (!key) return names;
  // The first index that does not answer with success ends the walk: the
  // end of the list, and also a name too long for the buffer.
  for (std::uint32_t index = 0;; ++index) {
    std::u16string name;
    if (registry.enumValueName(key.get(), index, kValueNameUnits, name) != platform::kRegSuccess) break;
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

bool loopMidiRunning() {
  for (const auto& image : platform::processes().imageNames()) {
    if (compareNoCase(image, u"loopMIDI.exe") == 0) return true;
  }
  return false;
}

}  // namespace korvel
