#include <cstdio>

#include "platform/last_error.h"
#include "platform/shellexec.h"
#include "platform/text.h"

namespace korvel::platform {

namespace {

// No Windows shell here: nothing opens or launches and no dialog appears;
// a message box text goes to the standard error stream.
class NoShell final : public Shell {
 public:
  bool open(const std::u16string&) override { return false; }
  LaunchResult launch(const LaunchRecord&) override { return LaunchResult{nullptr, kErrorFileNotFound}; }
  std::uint32_t waitForProcess(ProcessHandle, std::uint32_t) override { return kWaitTimeout; }
  bool exitCode(ProcessHandle, std::uint32_t*) override { return false; }
  void closeProcess(ProcessHandle) override {}
  std::optional<std::u16string> saveAs(const SaveDialogRequest&) override { return std::nullopt; }
  void messageBox(WindowHandle, const std::u16string& text, const std::u16string& caption, std::uint32_t) override {
    std::fprintf(stderr, "%s: %s\n", utf16ToUtf8(caption).c_str(), utf16ToUtf8(text).c_str());
  }
};

}  // namespace

template <>
Shell& realFacility<Shell>() {
  static NoShell s;
  return s;
}

}  // namespace korvel::platform
