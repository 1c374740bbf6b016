// How one Korvel talks to the one that already runs for the same home
// folder: "korvel.exe --quit", and the second start that asks the running one
// to show its window.
//
// "--quit" asks the Korvel that runs for the same home folder to quit, and
// waits until its process has ended. The installer and the uninstaller use
// it before they replace or remove the program's files.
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

// The registered message "VXKorvelShow", with the home folder's hash as
// wParam. With lParam kShowQuestion the Korvel of that folder only answers
// 1; with 0 it shows its window. Every other Korvel ignores it.
UINT showMessageId();
inline constexpr LPARAM kShowQuestion = 1;

// The second start's side: finds the Korvel of `homeDir` (waiting up to
// kShowWaitMs for one that has its mutex but not yet its window), lets it
// take the foreground, which Windows refuses a process in the background
// unless the one in front allows it, and asks it to show its window.
inline constexpr DWORD kShowWaitMs = 3000;
void showRunningKorvel(const std::u16string& homeDir);

// The running side: true when a show or quit message names `homeDir`.
bool isForHome(WPARAM wParam, const std::u16string& homeDir);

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
