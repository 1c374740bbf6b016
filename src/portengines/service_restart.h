// The user-requested restart of the Windows MIDI service through an
// elevated, hidden PowerShell.
#pragma once

#include <atomic>

#include "engine/engine.h"
#include "platform/shellexec.h"

namespace korvel {

// A restart thread is running.
extern std::atomic<bool> restartInProgress;

// The "restartService" command: sets restartInProgress and starts the
// restart on a detached thread, unless one runs already. When the thread
// cannot be started the flag is cleared again and the notice "Couldn't start
// the MIDI service restart." is queued.
void requestMidiServiceRestart(Engine& engine, platform::WindowHandle owner);

// The restart itself, on its own thread; clears restartInProgress at the end.
void restartMidiService(Engine& engine, platform::WindowHandle owner);

}  // namespace korvel
