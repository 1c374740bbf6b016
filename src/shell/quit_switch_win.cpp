#include "shell/quit_switch_win.h"

#include <shellapi.h>

#include <vector>

#include "shell/start_options.h"

namespace korvel {

namespace {

constexpr wchar_t kWindowClass[] = L"VXKorvelWindow";
// A Korvel whose window does not answer within this time is hung; asking
// it again later is still allowed within the overall limit.
constexpr UINT kAnswerMs = 2000;
constexpr DWORD kPollMs = 100;

bool instanceRuns(const std::u16string& mutexName) {
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, reinterpret_cast<const wchar_t*>(mutexName.c_str()));
  if (mutex == nullptr) return GetLastError() != ERROR_FILE_NOT_FOUND;
  CloseHandle(mutex);
  return true;
}

DWORD remainingMs(ULONGLONG deadline) {
  const ULONGLONG now = GetTickCount64();
  return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
}

WPARAM homeHash(const std::u16string& homeDir) { return static_cast<WPARAM>(fnv1a64(homeDir)); }

// Sends `message` with the home folder's hash to every Korvel window and
// returns those that answered 1.
std::vector<HWND> windowsAnswering(UINT message, const std::u16string& homeDir, LPARAM lParam) {
  std::vector<HWND> answered;
  for (HWND window = FindWindowExW(nullptr, nullptr, kWindowClass, nullptr); window != nullptr;
       window = FindWindowExW(nullptr, window, kWindowClass, nullptr)) {
    DWORD_PTR answer = 0;
    if (SendMessageTimeoutW(window, message, homeHash(homeDir), lParam, SMTO_ABORTIFHUNG | SMTO_BLOCK, kAnswerMs,
                            &answer) != 0 &&
        answer == 1) {
      answered.push_back(window);
    }
  }
  return answered;
}

}  // namespace

UINT quitMessage() {
  static const UINT message = RegisterWindowMessageW(L"VXKorvelQuit");
  return message;
}

UINT showMessageId() {
  static const UINT message = RegisterWindowMessageW(L"VXKorvelShow");
  return message;
}

bool isForHome(WPARAM wParam, const std::u16string& homeDir) { return wParam == homeHash(homeDir); }

void showRunningKorvel(const std::u16string& homeDir) {
  const ULONGLONG deadline = GetTickCount64() + kShowWaitMs;
  for (;;) {
    const std::vector<HWND> ours = windowsAnswering(showMessageId(), homeDir, kShowQuestion);
    if (!ours.empty()) {
      DWORD pid = 0;
      GetWindowThreadProcessId(ours.front(), &pid);
      // Allowed only to a process that may take the foreground itself, as a
      // start from the user's click or the Start menu may.
      AllowSetForegroundWindow(pid);
      PostMessageW(ours.front(), showMessageId(), homeHash(homeDir), 0);
      return;
    }
    if (remainingMs(deadline) == 0) return;
    Sleep(kPollMs);
  }
}

bool hasQuitSwitch() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr) return false;
  bool found = false;
  for (int i = 1; i < count && !found; ++i) found = lstrcmpW(args[i], L"--quit") == 0;
  LocalFree(args);
  return found;
}

int quitRunningKorvel(const std::u16string& homeDir, DWORD limitMs) {
  const std::u16string mutexName = instanceMutexName(homeDir);
  const ULONGLONG deadline = GetTickCount64() + limitMs;
  // Looping covers an instance that has its mutex but not yet its window,
  // and a second instance of the same home that a user starts meanwhile.
  while (instanceRuns(mutexName)) {
    std::vector<HANDLE> quitting;
    for (HWND window : windowsAnswering(quitMessage(), homeDir, 0)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(window, &pid);
      if (HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid)) quitting.push_back(process);
    }
    // The files can be replaced only once the process has gone, not when
    // it lets go of its mutex a moment before.
    bool stillRunning = false;
    for (HANDLE process : quitting) {
      if (WaitForSingleObject(process, remainingMs(deadline)) != WAIT_OBJECT_0) stillRunning = true;
      CloseHandle(process);
    }
    if (stillRunning) return 1;
    if (remainingMs(deadline) == 0) return instanceRuns(mutexName) ? 1 : 0;
    if (quitting.empty()) Sleep(kPollMs);
  }
  return 0;
}

bool isQuitForHome(UINT message, WPARAM wParam, const std::u16string& homeDir) {
  return message == quitMessage() && isForHome(wParam, homeDir);
}

}  // namespace korvel
