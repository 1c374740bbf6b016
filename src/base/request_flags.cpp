/*
 * Defines the shared flags; their constant initial values are in place before any dynamic
 * initialiser runs.
 */
#include "base/request_flags.h"

namespace korvel {

std::atomic<bool> saveRequested{false};
std::atomic<bool> settingsLoaded{false};
std::atomic<bool> rescanRequested{true};
std::atomic<bool> reopenQueued{false};
std::atomic<bool> restartInProgress{false};
std::atomic<bool> pageReady{false};
std::atomic<bool> quitting{false};

}  // namespace korvel
