// "korvel.exe --quit": asks the Korvel that runs for the same home folder to
// quit, and waits until its process has ended. The installer and the
// uninstaller use it before they replace or remove the program's files.
//
// The asking side finds every window of the class "VXKorvelWindow" and sends
// each the registered message "VXKorvelQuit" with the 64-bit hash of its
// home folder (the one the single-instance mutex is named after) as wParam.
// Only the instance of that home folder answers 1, and then quits the way
// its tray menu's Quit does: settings saved, ports closed. Instances of other
// home folders answer 0 and keep running.
#pragma once

#include <windows.h>

#include <string>

namespace korvel {

// How long "--quit" waits in all for the instance to end: its own shutdown
// is bounded by about four seconds, plus saving and letting go of the page.
constexpr DWORD kQuitWaitMs = 10000;

// The registered message "VXKorvelQuit".
UINT quitMessage();

// Whether "--quit" is one of the program's arguments (a whole argument).
bool hasQuitSwitch();

// Asks the Korvel of `homeDir` to quit and waits for its process to end,
// at most `limitMs`. Returns the exit code of "--quit": 0 when no Korvel of
// that home folder runs any more (also when none ran), 1 when one still runs
// after the time (hung, or it never answered).
int quitRunningKorvel(const std::u16string& homeDir, DWORD limitMs = kQuitWaitMs);

// The running instance's side, for its window procedure: true when
// `message` is a quit meant for `homeDir`. The caller then answers 1
// (ReplyMessage) and quits.
bool isQuitForHome(UINT message, WPARAM wParam, const std::u16string& homeDir);

}  // namespace korvel
