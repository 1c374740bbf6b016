// Taking over from Fennmoor, Korvel's predecessor: its settings file when
// Korvel has none yet, and its autostart entry.
#pragma once

#include <string>

namespace korvel {

// Start-up, only with the default home folder, after it was created.
void migrateFromFennmoor(const std::u16string& homeDir);

}  // namespace korvel
