/*
 * Restarts the MIDI service by running an elevated PowerShell script from a detached thread.
 * requestRestart claims restartInProgress and starts the thread; runRestart then launches the
 * process, waits for it, sets reopenPending and posts the outcome as a notice. The flag admits one
 * restart at a time, so every path that ends an attempt has to clear it.
 */
#include "portengines/wms/service_restart.h"

#include <system_error>
#include <thread>
#include <vector>

#include "base/base64_text.h"
#include "base/notices.h"
#include "base/request_flags.h"
#include "platform/com.h"
#include "platform/last_error.h"
#include "portengines/wms/service_restart_steps.h"

namespace korvel {

namespace restart {

std::u16string encodedScript(std::u16string_view script) {
  std::vector<std::uint8_t> units;
  units.reserve(script.size() * 2);
  // Low byte first, so the letter A becomes 41 00 in hex: PowerShell takes an encoded command as
  // Base64 over UTF-16LE.
  for (char16_t unit : script) {
    units.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    units.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return base64Text(units.data(), units.size());
}

std::u16string powershellParameters() {
  std::u16string parameters(kParametersPrefix);
  parameters += encodedScript(restartScript);
  return parameters;
}

platform::LaunchRecord launchRecord(platform::WindowHandle owner) {
  platform::LaunchRecord record;
  // The first flag makes the shell hand back a process handle, which the wait and the exit code
  // need. The second makes the launch finish before the call returns, as this thread runs no
  // message loop.
  record.mask = platform::kSeeMaskNoCloseProcess | platform::kSeeMaskNoAsync;
  record.window = owner;
  // This verb asks Windows for elevation, so the user may see a prompt and can refuse it.
  record.verb = u"runas";
  record.file = u"powershell.exe";
  record.parameters = powershellParameters();
  record.show = platform::kSwHide;
  return record;
}

namespace {

// Ends the restart whatever happened in it, so that a later request can
// start another one.
struct ClearInProgress {
  ~ClearInProgress() { restartInProgress.store(false); }
};

void launchAndReport(std::atomic<bool>& reopenPending, platform::WindowHandle owner) {
  auto& shell = platform::shell();
  const platform::LaunchResult launched = shell.launch(launchRecord(owner));
  const platform::ProcessHandle process = launched.process;
  if (process == nullptr) {
    // A refused prompt gets its own notice. In either case no process ran, and reopenPending stays
    // untouched.
    const bool declined = launched.error == platform::kErrorCancelled;
    postNotice(u"error", declined ? kNoticeDeclined : kNoticeNotStarted);
    return;
  }
  shell.waitForProcess(process, kProcessWaitMs);
  // A process still running after the wait reads STILL_ACTIVE, a failure
  // like any code but 0.
  std::uint32_t exitCode = 1;
  std::uint32_t read = 0;
  // If the code can't be read, exitCode keeps its initial 1 and the restart is reported as failed.
  if (shell.exitCode(process, &read)) exitCode = read;
  shell.closeProcess(process);
  // Set whatever the exit code was, since a script that failed or is still running may already
  // have stopped the service.
  reopenPending.store(true);
  if (exitCode == 0) {
    postNotice(u"ok", kNoticeRestarted);
  } else {
    postNotice(u"error", kNoticeFailed);
  }
}

}  // namespace

void runRestart(std::atomic<bool>& reopenPending, platform::WindowHandle owner) {
  platform::ComScope apartment(platform::Apartment::SingleThreaded);
  // Declared after the COM scope, so it is destroyed first: the flag clears before the apartment
  // is left.
  ClearInProgress clear;
  launchAndReport(reopenPending, owner);
}

void startDetachedThread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

void requestRestart(std::atomic<bool>& reopenPending, platform::WindowHandle owner, const ThreadStarter& start) {
  // Tests and sets in one step, so of two simultaneous requests only one goes on; the other
  // returns without a notice.
  if (restartInProgress.exchange(true)) return;
  try {
    // The thread is detached and holds reopenPending by reference, so the caller's atomic must
    // outlive the restart. The window handle is copied.
    start([&reopenPending, owner] {
      // An exception escaping a detached thread would end the program;
      // the flag is cleared on the way out all the same.
      try {
        runRestart(reopenPending, owner);
      } catch (...) {
        try {
          postNotice(u"error", kNoticeNotStarted);
        } catch (...) {
        }
      }
    });
  } catch (const std::system_error&) {
    // When the thread could not start, runRestart never ran to clear the flag, and without this
    // store each later request would be ignored.
    restartInProgress.store(false);
    postNotice(u"error", kNoticeNotStarted);
  }
}

}  // namespace restart

// Returns once the thread is started or the attempt has failed; the outcome arrives later through
// reopenPending and the notices.
void restartMidiService(std::atomic<bool>& reopenPending, platform::WindowHandle owner) {
  restart::requestRestart(reopenPending, owner, restart::startDetachedThread);
}

}  // namespace korvel
