// The flags that carry a request or a state from one part of Korvel to
// another across threads. Each says who sets it and who reads it; they
// live here, at the bottom, so that setter and reader need not know each
// other.
#pragma once

#include <atomic>

namespace korvel {

// A save of the settings file is wanted. Set by the commands and the
// worker's jobs that change what is saved; the timer exchanges it with
// false and saves.
extern std::atomic<bool> saveRequested;

// The settings file has been read; until then a save writes nothing. Set
// once by the start job; read by saveSettings.
extern std::atomic<bool> settingsLoaded;

// A rescan of the MIDI devices is wanted at the next timer tick; starts set.
// Set by the "ready" and "add" commands, and by the JACK engine when a port
// comes or goes and when its server does; the timer exchanges it with false.
extern std::atomic<bool> rescanRequested;

// A reopen job is queued and has not yet started. Set by the timer when it
// queues one; cleared by that job.
extern std::atomic<bool> reopenQueued;

// A MIDI service restart thread is running. Set by the restart request,
// cleared by the restart thread when it ends; the tick reports it.
extern std::atomic<bool> restartInProgress;

// The page has said "ready"; never cleared. Set by the command dispatch,
// read by the timer (main thread both).
extern std::atomic<bool> pageReady;

// Closing the main window ends the program instead of hiding it. Set by the
// "quit" command, read by the shell (main thread both).
extern std::atomic<bool> quitting;

}  // namespace korvel
