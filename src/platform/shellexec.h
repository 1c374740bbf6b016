// The Windows shell: opening an address or URI, the elevated launch of a
// program with its process handle, the save-as dialog and the message box.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/seam.h"

namespace korvel::platform {

using WindowHandle = void*;
using ProcessHandle = void*;

// The members of SHELLEXECUTEINFOW that a launch sets.
struct LaunchRecord {
  std::uint32_t mask = 0;
  WindowHandle window = nullptr;
  std::u16string verb;
  std::u16string file;
  std::u16string parameters;
  int show = 0;
};

inline constexpr std::uint32_t kSeeMaskNoCloseProcess = 0x40;
inline constexpr std::uint32_t kSeeMaskNoAsync = 0x100;
inline constexpr int kSwHide = 0;
inline constexpr std::uint32_t kStillActive = 259;
inline constexpr std::uint32_t kWaitTimeout = 258;

// What a launch gave: the process handle, or null with the launch's own
// error code, read right after the call before anything else can touch
// the thread's last error.
struct LaunchResult {
  ProcessHandle process = nullptr;
  std::uint32_t error = 0;
};

struct SaveDialogRequest {
  WindowHandle owner = nullptr;
  std::u16string fileName;                                         // proposed, at most 259 units
  std::vector<std::pair<std::u16string, std::u16string>> filters;  // (label, pattern)
  std::u16string defaultExtension;
  std::uint32_t flags = 0;
};

inline constexpr std::uint32_t kOfnOverwritePrompt = 0x2;
inline constexpr std::uint32_t kOfnPathMustExist = 0x800;

class Shell {
 public:
  virtual ~Shell() = default;
  // ShellExecuteW(null window, "open", target, no parameters, no folder,
  // SW_SHOWNORMAL); true when the shell accepted it.
  virtual bool open(const std::u16string& target) = 0;
  // ShellExecuteExW with the record.
  virtual LaunchResult launch(const LaunchRecord& record) = 0;
  // WaitForSingleObject on the process: 0 when it ended, kWaitTimeout else.
  virtual std::uint32_t waitForProcess(ProcessHandle process, std::uint32_t ms) = 0;
  // GetExitCodeProcess; false when it could not be read.
  virtual bool exitCode(ProcessHandle process, std::uint32_t* code) = 0;
  virtual void closeProcess(ProcessHandle process) = 0;
  // GetSaveFileNameW: the chosen path, or nothing when cancelled or failed.
  virtual std::optional<std::u16string> saveAs(const SaveDialogRequest& request) = 0;
  // MessageBoxW.
  virtual void messageBox(WindowHandle owner, const std::u16string& text, const std::u16string& caption,
                          std::uint32_t flags) = 0;
};

template <>
Shell& realFacility<Shell>();

inline Shell& shell() { return facility<Shell>(); }

}  // namespace korvel::platform
