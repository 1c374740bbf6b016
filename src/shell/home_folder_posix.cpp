#include "platform/env.h"
#include "shell/home_folder.h"

namespace korvel {

// KORVEL_HOME (a value that does not fit 260 units is not used), else
// $XDG_CONFIG_HOME/Korvel when that is an absolute path, else
// ~/.config/Korvel.
HomeFolder decideHomeFolder() {
  if (auto home = platform::envNonEmpty(u"KORVEL_HOME", 260)) return {*home, true};
  return {defaultHomeFolder(), false};
}

std::u16string defaultHomeFolder() {
  if (auto xdg = platform::envNonEmpty(u"XDG_CONFIG_HOME", 4096); xdg && xdg->front() == u'/') return *xdg + u"/Korvel";
  auto user = platform::envNonEmpty(u"HOME", 4096);
  return (user ? *user : std::u16string(u".")) + u"/.config/Korvel";
}

}  // namespace korvel
