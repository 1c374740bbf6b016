/*
 * Reads tray icons and balloons out of the shell's own tooltip windows. The tray window leads to
 * the shell's process, and the balloon style splits that process's tooltips into icon tips and
 * notifications. Tool data is fetched through memory allocated inside the shell, because these
 * tooltip messages carry pointers that the system does not translate between processes. Removing
 * an icon takes the ordinary shell call instead.
 */
#include "driver/tray_view.h"

#include <commctrl.h>
#include <shellapi.h>

#include "driver/desktop.h"

namespace korvel::wine {

namespace {

// A block of memory inside the process that owns a tooltip window.
class RemoteBlock {
 public:
  // Either step can fail, which leaves base_ null; callers must check ok() before they use the
  // block.
  explicit RemoteBlock(HWND owner) {
    process_ = ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, windowProcess(owner));
    if (process_ != nullptr)
      base_ = static_cast<char*>(::VirtualAllocEx(process_, nullptr, kSize, MEM_COMMIT, PAGE_READWRITE));
  }
  ~RemoteBlock() {
    // Freed before the handle is closed, since the call needs it. MEM_RELEASE requires a size of
    // 0.
    if (base_ != nullptr) ::VirtualFreeEx(process_, base_, 0, MEM_RELEASE);
    if (process_ != nullptr) ::CloseHandle(process_);
  }
  RemoteBlock(const RemoteBlock&) = delete;
  RemoteBlock& operator=(const RemoteBlock&) = delete;

  bool ok() const { return base_ != nullptr; }
  char* at(std::size_t offset) const { return base_ + offset; }
  void write(std::size_t offset, const void* data, std::size_t size) const {
    ::WriteProcessMemory(process_, base_ + offset, data, size, nullptr);
  }
  void read(std::size_t offset, void* data, std::size_t size) const {
    ::ReadProcessMemory(process_, base_ + offset, data, size, nullptr);
  }

  static constexpr std::size_t kSize = 8192;

 private:
  HANDLE process_ = nullptr;
  char* base_ = nullptr;
};

// The tool structure sits at offset 0 and the text at 1024. Its 1024 units take 2048 bytes and end
// at 3072, inside the block's 8192.
constexpr std::size_t kTextOffset = 1024;
constexpr std::size_t kTextUnits = 1024;

struct Tool {
  TTTOOLINFOW info{};
  std::wstring text;
};

std::vector<Tool> tools(HWND tooltip) {
  std::vector<Tool> out;
  RemoteBlock block(tooltip);
  if (!block.ok()) return out;
  DWORD_PTR count = 0;
  ::SendMessageTimeoutW(tooltip, TTM_GETTOOLCOUNT, 0, 0, SMTO_ABORTIFHUNG, 2000, &count);
  // Each tool takes two round trips, one to learn which tool has index i and one to fetch its
  // text. If the count request times out, count stays 0 and the list is empty.
  for (DWORD_PTR i = 0; i < count; ++i) {
    Tool tool;
    // The tooltip checks this size, so it has to be in the remote copy before the message is sent.
    tool.info.cbSize = sizeof tool.info;
    block.write(0, &tool.info, sizeof tool.info);
    DWORD_PTR found = 0;
    ::SendMessageTimeoutW(tooltip, TTM_ENUMTOOLSW, i, reinterpret_cast<LPARAM>(block.at(0)), SMTO_ABORTIFHUNG, 2000,
                          &found);
    if (found == 0) continue;
    block.read(0, &tool.info, sizeof tool.info);
    // The copy keeps the window and id that identify the tool and redirects only the text pointer,
    // which must be an address in the shell's process.
    TTTOOLINFOW query = tool.info;
    query.lpszText = reinterpret_cast<wchar_t*>(block.at(kTextOffset));
    block.write(0, &query, sizeof query);
    const wchar_t empty = L'\0';
    // Clears the previous tool's text, so a request that times out yields an empty string rather
    // than a stale one.
    block.write(kTextOffset, &empty, sizeof empty);
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(tooltip, TTM_GETTEXTW, kTextUnits, reinterpret_cast<LPARAM>(block.at(0)), SMTO_ABORTIFHUNG,
                          2000, &ignored);
    wchar_t text[kTextUnits]{};
    // Reads one unit less than the array holds, so the last one stays zero and ends the string.
    block.read(kTextOffset, text, sizeof text - sizeof(wchar_t));
    tool.text = text;
    out.push_back(std::move(tool));
  }
  return out;
}

// The shell's tooltip windows: the one for icon tips and the balloons.
std::vector<HWND> shellTooltips() {
  // Process 0 searches all processes, as the shell's id is not known yet. With no tray window the
  // icon list is empty and no balloon is reported.
  HWND tray = findTopLevel(0, L"Shell_TrayWnd");
  if (tray == nullptr) return {};
  return topLevelWindows(windowProcess(tray), L"tooltips_class32");
}

bool isBalloon(HWND tooltip) { return (::GetWindowLongW(tooltip, GWL_STYLE) & TTS_BALLOON) != 0; }

}  // namespace

std::vector<TrayIconView> trayIcons() {
  std::vector<TrayIconView> out;
  for (HWND tooltip : shellTooltips()) {
    if (isBalloon(tooltip)) continue;
    for (const Tool& tool : tools(tooltip)) {
      // The shell keeps the tool of a removed icon with an empty rectangle.
      if (::IsRectEmpty(&tool.info.rect)) continue;
      TrayIconView icon;
      icon.tip = tool.text;
      // The rectangle is relative to the tool's window, so its middle is converted to the screen
      // coordinates that click() takes. Left 10 and right 26 give 18 before the conversion.
      icon.centre = {(tool.info.rect.left + tool.info.rect.right) / 2,
                     (tool.info.rect.top + tool.info.rect.bottom) / 2};
      ::ClientToScreen(tool.info.hwnd, &icon.centre);
      out.push_back(std::move(icon));
    }
  }
  return out;
}

std::vector<TrayIconView> trayIconsWithTip(const std::wstring& prefix) {
  std::vector<TrayIconView> out;
  for (auto& icon : trayIcons())
    if (icon.tip.compare(0, prefix.size(), prefix) == 0) out.push_back(std::move(icon));
  return out;
}

BalloonView trayBalloon() {
  BalloonView view;
  for (HWND tooltip : shellTooltips()) {
    if (!isBalloon(tooltip) || !::IsWindowVisible(tooltip)) continue;
    view.shown = true;
    view.window = tooltip;
    // The texts of the balloon's tools are joined without a separator, and only the first visible
    // balloon is read.
    for (const Tool& tool : tools(tooltip)) view.text += tool.text;
    break;
  }
  return view;
}

bool dropTrayIcon(HWND owner, UINT id) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  // The window and the id together name the icon to the shell, so both must match those it was
  // added with.
  data.hWnd = owner;
  data.uID = id;
  return ::Shell_NotifyIconW(NIM_DELETE, &data) != FALSE;
}

}  // namespace korvel::wine
