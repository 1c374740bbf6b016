// A Windows shell for tests, installed as the facility for the life of the
// object: records every open, launch, wait, dialog and message box, and
// answers a launch as the test chooses (a process that exits with a given
// code, one that never ends, a declined elevation prompt, a launch that
// cannot start). A wait can be held until the test lets it go.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shellexec.h"
#include "sim/gate.h"

namespace korvel::sim {

class SimShell final : public platform::Shell {
 public:
  enum class Launch { Exits, NeverEnds, Declined, FailsToStart };

  struct MessageBoxCall {
    platform::WindowHandle owner;
    std::u16string text;
    std::u16string caption;
    std::uint32_t flags;
  };

  SimShell();
  ~SimShell() override;

  // --- Answers, set before use ---
  Launch launchOutcome = Launch::Exits;
  std::uint32_t processExitCode = 0;
  bool exitCodeReadable = true;
  std::uint32_t startError = 2;  // error of a launch that cannot start
  // Left as the thread's last error after every launch, as freeing the
  // launch record's strings may leave it: only the launch's own error counts.
  std::uint32_t lastErrorAfterLaunch = 0;
  bool openAccepted = true;
  std::optional<std::u16string> saveAnswer;
  // Makes waits block, at a gate, until releaseWait.
  void holdWaits() { waitGate_.close(); }
  void releaseWait() { waitGate_.open(); }
  // Blocks until a wait has begun (bounded as every gate is).
  bool awaitWaiting() { return waitGate_.awaitWaiter(); }

  // --- What happened ---
  struct Record {
    std::vector<std::u16string> opens;
    std::vector<platform::LaunchRecord> launches;
    std::vector<std::uint32_t> launchThreads;
    std::vector<std::uint32_t> waitsMs;
    int exitCodeReads = 0;
    int closes = 0;
    std::vector<platform::SaveDialogRequest> saveRequests;
    std::vector<MessageBoxCall> messageBoxes;
  };
  Record record() const;

  bool open(const std::u16string& target) override;
  platform::LaunchResult launch(const platform::LaunchRecord& record) override;
  std::uint32_t waitForProcess(platform::ProcessHandle process, std::uint32_t ms) override;
  bool exitCode(platform::ProcessHandle process, std::uint32_t* code) override;
  void closeProcess(platform::ProcessHandle process) override;
  std::optional<std::u16string> saveAs(const platform::SaveDialogRequest& request) override;
  void messageBox(platform::WindowHandle owner, const std::u16string& text, const std::u16string& caption,
                  std::uint32_t flags) override;

 private:
  mutable std::mutex mutex_;
  Record record_;
  Gate waitGate_{false};
  int processToken_ = 0;
  platform::ScopedFacility<platform::Shell> scope_{*this};
};

}  // namespace korvel::sim
