// A stand-in for korvel.exe that the package tests can install, start, quit
// and upgrade: the real program's home folder rule, single-instance mutex,
// window class, quit switch and version resource, and nothing else.
#include <windows.h>
#include <shlobj.h>

#include <string>

#include "shell/quit_switch_win.h"

namespace {

std::u16string homeFolder() {
  wchar_t buffer[260];
  const DWORD n = GetEnvironmentVariableW(L"KORVEL_HOME", buffer, 260);
  // The call returns 0 for an unset or empty variable and a size of 260 or more for a value that
  // does not fit; both fall back to the roaming folder.
  if (n > 0 && n < 260) return std::u16string(reinterpret_cast<const char16_t*>(buffer), n);
  PWSTR roaming = nullptr;
  std::u16string home;
  if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming) == S_OK) {
    home = reinterpret_cast<const char16_t*>(roaming);
    home += u"\\Korvel";
  }
  CoTaskMemFree(roaming);
  return home;
}

// Set first in wWinMain, before the window exists, because windowProc checks quit messages against
// it.
std::u16string homeDir;

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (korvel::isQuitForHome(message, wParam, homeDir)) {
    // Answers a sender on another thread at once, so it does not wait while the window is torn
    // down.
    ReplyMessage(1);
    DestroyWindow(window);
    return 1;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  homeDir = homeFolder();
  CreateDirectoryW(reinterpret_cast<LPCWSTR>(homeDir.c_str()), nullptr);
  // Handled before the mutex is created, so a quit call never counts as the running instance.
  if (korvel::hasQuitSwitch()) return korvel::quitRunningKorvel(homeDir);

  HANDLE mutex = CreateMutexW(nullptr, TRUE, korvel::instanceMutexName(homeDir).c_str());
  // Read straight after the create call, before another call can overwrite it. A second instance
  // gets a handle but no ownership, so it closes without releasing.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return 0;
  }
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  wc.lpszClassName = L"VXKorvelWindow";
  RegisterClassExW(&wc);
  CreateWindowExW(0, L"VXKorvelWindow", L"Korvel", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 400, 300,
                  nullptr, nullptr, instance, nullptr);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  return 0;
}
