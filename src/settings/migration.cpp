/*
 * Start-up takeover from the predecessor. It has to run before loadSettings for a copied settings
 * file to be read in the same session.
 */
#include "settings/migration.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "settings/autostart.h"
#include "settings/run_key.h"
#include "settings/settings_file.h"

namespace korvel {

namespace {

constexpr std::u16string_view kPredecessorRunValue = u"Fennmoor";

}  // namespace

void migrateFromFennmoor(const std::u16string& homeDir) {
  const std::u16string target = settingsPath(homeDir);
  if (!platform::files().exists(target)) {
    if (const auto roaming = platform::paths().roamingAppData()) {
      const std::u16string source =
          *roaming + platform::kPathSeparator + u"Fennmoor" + platform::kPathSeparator + u"settings.json";
      platform::files().copyIfAbsent(source, target);
    }
  }
  if (runValueExists(kPredecessorRunValue)) {
    // Once the old value is deleted, later starts skip this step, so an autostart switched off
    // since then stays off.
    deleteRunValue(kPredecessorRunValue);
    setAutostart(true);
  }
}

}  // namespace korvel
