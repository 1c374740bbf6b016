/*
 * Records each shell call and answers it from the public settings, all under one mutex. A launch
 * hands out a token as its process handle; the wait and exit code calls ignore the handle and
 * answer from launchOutcome, so changing that setting between calls changes what a running process
 * appears to do.
 */
#include "sim/sim_shell.h"

#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/threads.h"

namespace korvel::sim {

SimShell::SimShell() = default;
SimShell::~SimShell() = default;

SimShell::Record SimShell::record() const {
  std::lock_guard guard(mutex_);
  return record_;
}

bool SimShell::open(const std::u16string& target) {
  std::lock_guard guard(mutex_);
  record_.opens.push_back(target);
  return openAccepted;
}

platform::LaunchResult SimShell::launch(const platform::LaunchRecord& launched) {
  std::lock_guard guard(mutex_);
  record_.launches.push_back(launched);
  record_.launchThreads.push_back(platform::currentThreadId());
  // Set before the outcome is chosen, so it is left behind by successful and failed launches
  // alike; the launch's own error travels in the result.
  platform::setLastError(lastErrorAfterLaunch);
  switch (launchOutcome) {
    case Launch::Declined: return platform::LaunchResult{nullptr, platform::kErrorCancelled};
    case Launch::FailsToStart: return platform::LaunchResult{nullptr, startError};
    // The token's address serves only as a non-null handle, shared by every successful launch.
    default: return platform::LaunchResult{&processToken_, 0};
  }
}

std::uint32_t SimShell::waitForProcess(platform::ProcessHandle, std::uint32_t ms) {
  std::unique_lock guard(mutex_);
  // Noted before the gate, so a wait that is being held is already in the record.
  record_.waitsMs.push_back(ms);
  waitGate_.passUnlocking(guard);
  if (launchOutcome == Launch::NeverEnds) {
    // Released before sleeping, so that other threads can use the shell during the wait.
    guard.unlock();
    // The whole wait passes on the installed clock.
    platform::sleepMs(ms);
    return platform::kWaitTimeout;
  }
  return 0;
}

bool SimShell::exitCode(platform::ProcessHandle, std::uint32_t* code) {
  std::lock_guard guard(mutex_);
  ++record_.exitCodeReads;
  // The attempt is counted even when it fails, and code is then left unwritten.
  if (!exitCodeReadable) return false;
  *code = launchOutcome == Launch::NeverEnds ? platform::kStillActive : processExitCode;
  return true;
}

void SimShell::closeProcess(platform::ProcessHandle) {
  std::lock_guard guard(mutex_);
  ++record_.closes;
}

std::optional<std::u16string> SimShell::saveAs(const platform::SaveDialogRequest& request) {
  std::lock_guard guard(mutex_);
  record_.saveRequests.push_back(request);
  return saveAnswer;
}

void SimShell::messageBox(platform::WindowHandle owner, const std::u16string& text, const std::u16string& caption,
                          std::uint32_t flags) {
  std::lock_guard guard(mutex_);
  record_.messageBoxes.push_back({owner, text, caption, flags});
}

}  // namespace korvel::sim
