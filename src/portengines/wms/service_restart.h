// The user-requested restart of the Windows MIDI service through an
// elevated, hidden PowerShell.
#pragma once

#include <atomic>

#include "platform/shellexec.h"

namespace korvel {

// The "restartService" command: sets restartInProgress and starts the
// restart on a detached thread, unless one runs already. When the thread
// cannot be started the flag is cleared again and the notice "Couldn't start
// the MIDI service restart." is queued. The restart sets `reopenPending`
// (the engine's) once the service has been asked to restart.
void restartMidiService(std::atomic<bool>& reopenPending, platform::WindowHandle owner);

}  // namespace korvel
