/*
 * Finds, reads and operates windows that belong to other processes. The window searches share one
 * enumeration callback, which filters by a Search on the caller's stack; the message box reader
 * and the save dialog filler are built on them. Window text is read and set with sent messages
 * that give up on a hung target, while button presses are posted and return before the target has
 * acted. Mouse and key events go to the system's input instead, with short pauses so the target
 * can react between them.
 */
#include "driver/desktop.h"

#include <thread>

namespace korvel::wine {

// The condition is tested before the clock, so a zero timeout still tests it once, and a condition
// that comes true during the last sleep is still seen.
bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::wstring className(HWND window) {
  wchar_t buffer[256];
  const int n = ::GetClassNameW(window, buffer, 256);
  // A failed call returns 0 and gives an empty string, so a window that vanished during a search
  // matches no class.
  return std::wstring(buffer, n > 0 ? n : 0);
}

std::wstring windowText(HWND window) {
  // WM_GETTEXT through SendMessageTimeout, so a hung program cannot hang
  // the test; the text is marshalled across processes by the system.
  wchar_t buffer[2048];
  DWORD_PTR copied = 0;
  if (::SendMessageTimeoutW(window, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 2000,
                            &copied) == 0)
    return {};
  return std::wstring(buffer, copied);
}

// Gives 0 for a window that no longer exists, which equals no process id a search asks for.
DWORD windowProcess(HWND window) {
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  return process;
}

namespace {

// Filter and result of one enumeration. The pointers are borrowed from the caller, which is enough
// because the enumeration ends before the caller returns.
struct Search {
  DWORD process;
  const std::wstring* cls;
  const wchar_t* title;
  std::vector<HWND> found;
};

// Returns TRUE for rejected windows too, since FALSE would stop the enumeration. The title comes
// last because reading it may wait on another process.
BOOL CALLBACK collect(HWND window, LPARAM param) {
  auto* s = reinterpret_cast<Search*>(param);
  if (s->process != 0 && windowProcess(window) != s->process) return TRUE;
  if (className(window) != *s->cls) return TRUE;
  if (s->title != nullptr && windowText(window) != s->title) return TRUE;
  s->found.push_back(window);
  return TRUE;
}

}  // namespace

std::vector<HWND> topLevelWindows(DWORD process, const std::wstring& cls, const wchar_t* title) {
  Search s{process, &cls, title, {}};
  ::EnumWindows(collect, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

HWND findTopLevel(DWORD process, const std::wstring& cls, const wchar_t* title) {
  const auto all = topLevelWindows(process, cls, title);
  return all.empty() ? nullptr : all.front();
}

std::vector<HWND> childWindows(HWND parent, const std::wstring& cls) {
  // Process 0 switches the process test off. EnumChildWindows also visits nested children, which
  // saveAs relies on to reach an edit inside a combo box.
  Search s{0, &cls, nullptr, {}};
  ::EnumChildWindows(parent, collect, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

MessageBoxView findMessageBox(DWORD process) {
  MessageBoxView view;
  // #32770 is the system's class for dialogs, message boxes among them, so the first visible
  // dialog of the process is taken.
  for (HWND box : topLevelWindows(process, L"#32770")) {
    if (!::IsWindowVisible(box)) continue;
    view.window = box;
    view.caption = windowText(box);
    for (HWND label : childWindows(box, L"Static")) {
      std::wstring text = windowText(label);
      // The longest label wins, which keeps the message over an icon's label: of "" and "Save
      // changes?" the second stays.
      if (text.size() > view.text.size()) view.text = std::move(text);
    }
    break;
  }
  return view;
}

// Only queues the command, so a caller has to wait for the box to go. A null window would put the
// message in the calling thread's own queue.
void MessageBoxView::pressOk() const { ::PostMessageW(window, WM_COMMAND, IDOK, 0); }

bool saveAs(HWND dialog, const std::wstring& path) {
  // The file name is the edit control edt1, or the edit inside the combo
  // box cmb13 in dialogs that remember recent names.
  HWND name = nullptr;
  for (HWND edit : childWindows(dialog, L"Edit")) {
    const HWND parent = ::GetParent(edit);
    const HWND grandparent = parent != nullptr ? ::GetParent(parent) : nullptr;
    const auto id = [](HWND w) { return w != nullptr ? ::GetDlgCtrlID(w) : 0; };
    if (id(edit) == 0x480 || id(parent) == 0x47C || id(grandparent) == 0x47C) {
      name = edit;
      break;
    }
  }
  if (name == nullptr) return false;
  DWORD_PTR ignored = 0;
  if (::SendMessageTimeoutW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()), SMTO_ABORTIFHUNG, 2000,
                            &ignored) == 0)
    return false;
  // Posted after the text is set, so the dialog reads the new name, and without waiting for
  // whatever OK sets off. True means only that the message was queued.
  return ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                        reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDOK))) != FALSE;
}

namespace {

void sendMouse(DWORD flags, int x, int y) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  // Absolute mouse input runs from 0 to 65535 across the primary screen. At a width of 1024, x 0
  // gives 0, x 512 gives 32799 and x 1023 gives 65535.
  in.mi.dx = static_cast<LONG>(x * 65535 / (::GetSystemMetrics(SM_CXSCREEN) - 1));
  in.mi.dy = static_cast<LONG>(y * 65535 / (::GetSystemMetrics(SM_CYSCREEN) - 1));
  in.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
  ::SendInput(1, &in, sizeof in);
}

}  // namespace

void moveMouse(int x, int y) {
  sendMouse(0, x, y);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void click(int x, int y, bool right) {
  moveMouse(x, y);
  sendMouse(right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN, x, y);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  sendMouse(right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP, x, y);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void pressKey(WORD key) {
  INPUT in[2]{};
  in[0].type = INPUT_KEYBOARD;
  in[0].ki.wVk = key;
  // Press and release go in one SendInput call, so no other input can fall between them.
  in[1] = in[0];
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  ::SendInput(2, in, sizeof in[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

}  // namespace korvel::wine
