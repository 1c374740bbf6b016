#include "shell/tray_icon_win.h"

#include <windowsx.h>

#include <cwchar>
#include <iterator>

namespace korvel {

namespace {

constexpr UINT kFlagsBetweenUpdates = NIF_MESSAGE | NIF_ICON | NIF_TIP;
static_assert(sizeof(NOTIFYICONDATAW) == 976, "the full current record");

template <std::size_t N>
void copyText(wchar_t (&to)[N], const wchar_t* from) {
  std::wcsncpy(to, from, N - 1);
  to[N - 1] = L'\0';
}

}  // namespace

TrayIcon::TrayIcon(HINSTANCE instance, HWND window) {
  record_.cbSize = sizeof(record_);
  record_.hWnd = window;
  record_.uID = 1;
  record_.uFlags = kFlagsBetweenUpdates;
  record_.uCallbackMessage = kTrayCallbackMessage;
  // The notification area sits on the taskbar, drawn at the system's DPI;
  // GetSystemMetrics would answer for 96 DPI in a per-monitor aware program.
  const UINT dpi = ::GetDpiForSystem();
  record_.hIcon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kAppIconResource), IMAGE_ICON,
                                                  ::GetSystemMetricsForDpi(SM_CXSMICON, dpi),
                                                  ::GetSystemMetricsForDpi(SM_CYSMICON, dpi), LR_DEFAULTCOLOR));
  copyText(record_.szTip, L"Korvel");
}

TrayIcon::~TrayIcon() {
  if (record_.hIcon != nullptr) ::DestroyIcon(record_.hIcon);
}

bool TrayIcon::add() {
  if (!::Shell_NotifyIconW(NIM_ADD, &record_)) return false;
  // Set after every add: the shell forgets it with the icon.
  record_.uVersion = NOTIFYICON_VERSION_4;
  version4_ = ::Shell_NotifyIconW(NIM_SETVERSION, &record_) != FALSE;
  record_.uVersion = 0;
  return true;
}

bool TrayIcon::asksForMenu(UINT event) const {
  return event == WM_CONTEXTMENU || (!version4_ && event == WM_RBUTTONUP);
}

bool TrayIcon::asksForWindow(UINT event) const {
  return event == WM_LBUTTONUP || event == WM_LBUTTONDBLCLK || event == NIN_KEYSELECT;
}

POINT TrayIcon::menuPoint(WPARAM wParam) const {
  POINT at{};
  if (version4_) {
    at = {GET_X_LPARAM(wParam), GET_Y_LPARAM(wParam)};
  } else {
    ::GetCursorPos(&at);
  }
  return at;
}

void TrayIcon::remove() { ::Shell_NotifyIconW(NIM_DELETE, &record_); }

void TrayIcon::setTip(const std::u16string& tip) {
  // The tip is set once a second and rarely changes; each update is a round
  // trip to the shell, which an idle Korvel should not pay for nothing. A
  // shell that lost the icon gets the current tip from the record on NIM_ADD.
  const auto* text = reinterpret_cast<const wchar_t*>(tip.c_str());
  if (std::wcsncmp(record_.szTip, text, std::size(record_.szTip) - 1) == 0) return;
  copyText(record_.szTip, text);
  record_.uFlags = NIF_TIP;
  ::Shell_NotifyIconW(NIM_MODIFY, &record_);
  record_.uFlags = kFlagsBetweenUpdates;
}

void TrayIcon::showHint() {
  record_.uFlags = NIF_INFO;
  copyText(record_.szInfoTitle, L"Korvel keeps your ports open");
  copyText(record_.szInfo, L"It's down here in the tray. Right-click it to quit.");
  record_.dwInfoFlags = NIIF_INFO;
  ::Shell_NotifyIconW(NIM_MODIFY, &record_);
  record_.uFlags = kFlagsBetweenUpdates;
}

UINT TrayIcon::trackMenu(POINT at, bool autostartOn, bool offerTryAgain) {
  HMENU menu = ::CreatePopupMenu();
  if (menu == nullptr) return 0;
  ::AppendMenuW(menu, MF_STRING, kTrayMenuOpen, L"Open Korvel");
  if (offerTryAgain) ::AppendMenuW(menu, MF_STRING, kTrayMenuTryAgain, L"Try again");
  ::AppendMenuW(menu, MF_STRING | (autostartOn ? MF_CHECKED : MF_UNCHECKED), kTrayMenuAutostart, L"Start with Windows");
  ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  ::AppendMenuW(menu, MF_STRING, kTrayMenuQuit, L"Quit (closes all ports)");
  ::SetMenuDefaultItem(menu, kTrayMenuOpen, FALSE);
  // Without the foreground the menu would stay open when the user clicks
  // elsewhere.
  ::SetForegroundWindow(record_.hWnd);
  const UINT chosen =
      static_cast<UINT>(::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, record_.hWnd, nullptr));
  // The task switch that lets the menu open again at the next click
  // rather than vanish at once.
  ::PostMessageW(record_.hWnd, WM_NULL, 0, 0);
  ::DestroyMenu(menu);
  return chosen;
}

}  // namespace korvel
