// The notification-area icon: one record kept for the whole run, its tip,
// the one-time balloon and the menu.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace korvel {

// The program's icon in its resources (resources/korvel.rc.in).
inline constexpr WORD kAppIconResource = 101;
inline constexpr UINT kTrayCallbackMessage = WM_APP + 1;
inline constexpr UINT kTrayMenuOpen = 1;
inline constexpr UINT kTrayMenuAutostart = 2;
inline constexpr UINT kTrayMenuQuit = 3;

class TrayIcon {
 public:
  TrayIcon(HINSTANCE instance, HWND window);
  // NIM_ADD with the record; at start and after the taskbar came back.
  void add();
  void remove();
  void setTip(const std::u16string& tip);
  // The balloon shown the first time the window hides.
  void showHint();
  // Shows the menu at the cursor and returns the chosen id, 0 for none.
  UINT trackMenu(bool autostartOn);

 private:
  NOTIFYICONDATAW record_{};
};

}  // namespace korvel
