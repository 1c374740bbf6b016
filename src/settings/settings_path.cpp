/*
 * Builds the one settings path that loading, saving and migration share.
 */
#include "platform/files.h"
#include "settings/settings_file.h"

namespace korvel {

std::u16string settingsPath(const std::u16string& homeDir) {
  return homeDir + platform::kPathSeparator + u"settings.json";
}

}  // namespace korvel
