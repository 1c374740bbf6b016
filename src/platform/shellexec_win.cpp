/*
 * Carries out shell requests through ShellExecute, the process functions and the common dialogs. A
 * handle from launch belongs to the caller, who can wait on it, ask for the exit code and must
 * finally pass it to closeProcess. The class keeps no state between calls.
 */
#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <vector>

#include "platform/shellexec.h"

namespace korvel::platform {

namespace {

const wchar_t* wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
// Null tells the API that nothing was given, so an empty verb selects the default one.
const wchar_t* wideOrNull(const std::u16string& text) { return text.empty() ? nullptr : wide(text); }

// Room for 259 units and the terminator.
constexpr std::size_t kPathUnits = 260;

class WindowsShell final : public Shell {
 public:
  bool open(const std::u16string& target) override {
    const HINSTANCE result = ::ShellExecuteW(nullptr, L"open", wide(target), nullptr, nullptr, SW_SHOWNORMAL);
    // Values up to 32 are error codes, by the function's old contract.
    return reinterpret_cast<INT_PTR>(result) > 32;
  }

  LaunchResult launch(const LaunchRecord& record) override {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = record.mask;
    info.hwnd = static_cast<HWND>(record.window);
    info.lpVerb = wideOrNull(record.verb);
    info.lpFile = wide(record.file);
    info.lpParameters = wideOrNull(record.parameters);
    info.lpDirectory = nullptr;
    info.nShow = record.show;
    // Windows fills in hProcess only when the mask has kSeeMaskNoCloseProcess, and not always
    // then, for instance when a running program takes over the request. Without a handle the
    // result is a null process.
    if (!::ShellExecuteExW(&info) || info.hProcess == nullptr) return LaunchResult{nullptr, ::GetLastError()};
    return LaunchResult{info.hProcess, 0};
  }

  std::uint32_t waitForProcess(ProcessHandle process, std::uint32_t ms) override {
    return ::WaitForSingleObject(static_cast<HANDLE>(process), ms);
  }

  bool exitCode(ProcessHandle process, std::uint32_t* code) override {
    DWORD value = 0;
    // The caller's variable is written only on success. A process that has not ended gives
    // kStillActive (259), so wait for its end before trusting the code.
    if (!::GetExitCodeProcess(static_cast<HANDLE>(process), &value)) return false;
    *code = value;
    return true;
  }

  void closeProcess(ProcessHandle process) override {
    if (process != nullptr) ::CloseHandle(static_cast<HANDLE>(process));
  }

  std::optional<std::u16string> saveAs(const SaveDialogRequest& request) override {
    // Label and pattern pairs, each ended by a NUL, the list by one more.
    std::u16string filter;
    // The pair ("MIDI", "*.mid") becomes MIDI, NUL, *.mid, NUL, and the push after the loop adds
    // the closing NUL.
    for (const auto& [label, pattern] : request.filters) {
      filter += label;
      filter.push_back(u'\0');
      filter += pattern;
      filter.push_back(u'\0');
    }
    filter.push_back(u'\0');

    std::vector<wchar_t> path(kPathUnits, L'\0');
    // A longer proposal is cut to 259 units, so the zero-filled buffer still ends in a NUL.
    const std::size_t proposed = std::min(request.fileName.size(), kPathUnits - 1);
    std::copy_n(request.fileName.begin(), proposed, path.begin());

    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = static_cast<HWND>(request.owner);
    dialog.lpstrFilter = request.filters.empty() ? nullptr : reinterpret_cast<const wchar_t*>(filter.c_str());
    // The index counts from 1, so the first pair is preselected.
    dialog.nFilterIndex = 1;
    // The same buffer carries the proposed name in and the chosen path out.
    dialog.lpstrFile = path.data();
    dialog.nMaxFile = static_cast<DWORD>(kPathUnits);
    dialog.lpstrDefExt = wideOrNull(request.defaultExtension);
    dialog.Flags = request.flags;
    // Cancelling and failing both return zero and are not told apart.
    if (!::GetSaveFileNameW(&dialog)) return std::nullopt;
    path.back() = L'\0';
    return std::u16string(reinterpret_cast<const char16_t*>(path.data()));
  }

  void messageBox(WindowHandle owner, const std::u16string& text, const std::u16string& caption,
                  std::uint32_t flags) override {
    ::MessageBoxW(static_cast<HWND>(owner), wide(text), wide(caption), flags);
  }
};

}  // namespace

template <>
Shell& realFacility<Shell>() {
  static WindowsShell s;
  return s;
}

}  // namespace korvel::platform
