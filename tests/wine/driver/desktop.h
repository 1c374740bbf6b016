// Looking at and acting on the windows of another process from outside, the
// way a user (or the system) would: find windows by class and title, read
// their text and size, post messages, click and press keys.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace korvel::wine {

// Polls `ready` every 20 ms until it holds or `timeout` has passed.
bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout);

std::wstring className(HWND window);
std::wstring windowText(HWND window);
DWORD windowProcess(HWND window);

// Top-level windows of `process` (0: of every process) with this class
// and, when `title` is given, this title.
std::vector<HWND> topLevelWindows(DWORD process, const std::wstring& cls, const wchar_t* title = nullptr);
HWND findTopLevel(DWORD process, const std::wstring& cls, const wchar_t* title = nullptr);
std::vector<HWND> childWindows(HWND parent, const std::wstring& cls);

// A message box of `process`: its caption, its message text and its buttons.
struct MessageBoxView {
  HWND window = nullptr;
  std::wstring caption;
  std::wstring text;
  // Closes it the way its OK button does.
  void pressOk() const;
};
MessageBoxView findMessageBox(DWORD process);

// Types `path` into the file name of a save-as dialog and presses its OK.
bool saveAs(HWND dialog, const std::wstring& path);

// Input through the system, as from the mouse and keyboard.
void moveMouse(int x, int y);
void click(int x, int y, bool right = false);
void pressKey(WORD key);

}  // namespace korvel::wine
