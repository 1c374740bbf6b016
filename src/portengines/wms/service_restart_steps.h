// The pieces of the MIDI service restart, apart so that tests can reach
// them: the script and its encoding, the launch record, the restart over
// any reopen flag, and the request with a chosen way of starting threads.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "platform/shellexec.h"

namespace korvel::restart {

// Stops midisrv (by force after about 6 s), starts it again and exits 0
// only when it then runs. The only double quotes are those around the CIM
// filter.
inline constexpr std::u16string_view restartScript =
    u"$s='midisrv'; Stop-Service $s -Force -NoWait -ErrorAction SilentlyContinue; $t=0;"
    u"while ((Get-Service $s).Status -ne 'Stopped' -and $t -lt 24) { Start-Sleep -Milliseconds 250; $t++ };"
    u"if ((Get-Service $s).Status -ne 'Stopped') { $id = (Get-CimInstance Win32_Service -Filter "
    u"\"Name='midisrv'\").ProcessId;"
    u" if ($id) { Stop-Process -Id $id -Force }; Start-Sleep -Seconds 1 };"
    u"Start-Service $s; if ((Get-Service $s).Status -eq 'Running') { exit 0 } else { exit 1 }";

inline constexpr std::u16string_view kParametersPrefix =
    u"-NoProfile -NonInteractive -WindowStyle Hidden -EncodedCommand ";
inline constexpr std::uint32_t kProcessWaitMs = 60000;

inline constexpr std::u16string_view kNoticeRestarted =
    u"The Windows MIDI Service restarted. Your ports are coming back.";
inline constexpr std::u16string_view kNoticeFailed =
    u"Windows couldn't restart the MIDI service. Restarting the PC will.";
inline constexpr std::u16string_view kNoticeDeclined =
    u"The MIDI service wasn't restarted (Windows asked for permission and it was declined).";
inline constexpr std::u16string_view kNoticeNotStarted = u"Couldn't start the MIDI service restart.";

// The Base64 of the script's UTF-16LE code units, without a terminator:
// what PowerShell's -EncodedCommand takes.
std::u16string encodedScript(std::u16string_view script);
std::u16string powershellParameters();
platform::LaunchRecord launchRecord(platform::WindowHandle owner);

// Every step of the restart, with reopenPending the engine's flag; clears
// restartInProgress when it ends.
void runRestart(std::atomic<bool>& reopenPending, platform::WindowHandle owner);

// Runs the body on a thread of its own that nobody joins; throws
// std::system_error when no thread can be started.
using ThreadStarter = std::function<void(std::function<void()> body)>;
void startDetachedThread(std::function<void()> body);

void requestRestart(std::atomic<bool>& reopenPending, platform::WindowHandle owner, const ThreadStarter& start);

}  // namespace korvel::restart
