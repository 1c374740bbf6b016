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
inline constexpr UINT kTrayMenuTryAgain = 4;

class TrayIcon {
 public:
  TrayIcon(HINSTANCE instance, HWND window);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // NIM_ADD with the record, then the icon's version; at start and after
  // the taskbar came back. False when the shell did not take the icon (at
  // sign-in it may not be ready yet).
  bool add();
  void remove();
  void setTip(const std::u16string& tip);
  // The balloon shown the first time the window hides.
  void showHint();
  // Whether the tray event (the low word of the callback's lParam) asks for
  // the menu, or for the window.
  bool asksForMenu(UINT event) const;
  bool asksForWindow(UINT event) const;
  // Where the menu of a tray event goes: the icon's anchor point (in the
  // callback's wParam) once the icon's version is set, the cursor before.
  POINT menuPoint(WPARAM wParam) const;
  // Shows the menu at `at` and returns the chosen id, 0 for none.
  // "Try again" is offered when `offerTryAgain` is set.
  UINT trackMenu(POINT at, bool autostartOn, bool offerTryAgain);

 private:
  NOTIFYICONDATAW record_{};
  // The shell took NOTIFYICON_VERSION_4: the menu event is WM_CONTEXTMENU,
  // sent after the right button's own messages.
  bool version4_ = false;
};

}  // namespace korvel
