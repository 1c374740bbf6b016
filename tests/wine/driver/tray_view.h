// What the notification area shows: the icons with their tips and where they
// sit, and a balloon when one is up. The shell keeps icon tips as tools of
// its tooltip control and shows balloons as balloon tooltips, so both are
// read from the shell's own tooltip windows, with buffers placed in the
// shell's process (pointers in tooltip messages are not carried across).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace korvel::wine {

struct TrayIconView {
  std::wstring tip;
  POINT centre{};  // screen coordinates
};

// Every icon of the notification area.
std::vector<TrayIconView> trayIcons();
// The icons whose tip starts with `prefix`.
std::vector<TrayIconView> trayIconsWithTip(const std::wstring& prefix);

struct BalloonView {
  bool shown = false;
  HWND window = nullptr;
  std::wstring text;
};
BalloonView trayBalloon();

// Removes an icon the way a restarted shell loses it.
bool dropTrayIcon(HWND owner, UINT id);

}  // namespace korvel::wine
