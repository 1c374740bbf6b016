/*
 * Checks the restart step by step on the test's own thread: the fixed PowerShell script, the
 * launch record that carries it in encoded form, the notice for each way a launch can end, and a
 * request whose thread cannot start. runRestart() launches, waits, posts one notice, clears
 * restartInProgress and, if PowerShell ran, asks for the ports to be reopened. The shell, the COM
 * apartment and the clock are simulated, so no process is started and a wait of a minute takes no
 * real time.
 */
#include "portengines/wms/service_restart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <system_error>

#include "base/request_flags.h"
#include "platform/last_error.h"
#include "portengines/wms/restart_fixture.h"
#include "portengines/wms/service_restart_steps.h"
#include "sim/recording_com.h"
#include "sim/sim_shell.h"
#include "sim/test_clock.h"

namespace korvel {
namespace {

using sim::SimShell;

// The text goes in unescaped, so this fits only notices without quotes, backslashes or control
// characters.
std::u16string noticeJson(std::u16string_view kind, std::u16string_view text) {
  return u"{\"kind\":\"" + std::u16string(kind) + u"\",\"text\":\"" + std::u16string(text) + u"\"}";
}

// Reverses the parameter's encoding: Base64 back to bytes, bytes as
// UTF-16LE units. Anything malformed gives a marker that no script equals.
std::u16string decodeScript(std::u16string_view base64) {
  static const std::u16string alphabet = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (base64.size() % 4 != 0) return u"<bad length>";
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < base64.size(); i += 4) {
    // Four digits of six bits make three bytes. "JABz" has the digits 9, 0, 1 and 51, so v becomes
    // 0x240073 and gives the bytes 24 00 73; the first two, low byte first, are the unit "$".
    std::uint32_t v = 0;
    int pads = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char16_t c = base64[i + j];
      std::uint32_t digit = 0;
      if (c == u'=') {
        ++pads;
      } else {
        const auto at = alphabet.find(c);
        // A digit after a "=" is malformed too, since padding may only end a group.
        if (at == std::u16string::npos || pads > 0) return u"<bad digit>";
        digit = static_cast<std::uint32_t>(at);
      }
      v = (v << 6) | digit;
    }
    bytes.push_back(static_cast<std::uint8_t>(v >> 16));
    // A "=" adds six zero bits and takes one byte off the group: one pad leaves two bytes, two
    // pads leave one.
    if (pads < 2) bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    if (pads < 1) bytes.push_back(static_cast<std::uint8_t>(v));
  }
  // Checked before the loop below, which reads bytes in pairs and would run past the end on an odd
  // count.
  if (bytes.size() % 2 != 0) return u"<odd byte count>";
  std::u16string text;
  for (std::size_t i = 0; i < bytes.size(); i += 2)
    text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return text;
}

TEST(RestartScript, IsTheFixedScriptOfFourHundredFiftyFiveUnits) {
  const std::u16string_view script = restart::restartScript;
  EXPECT_EQ(script.size(), 455u);
  // Both quotes belong to the -Filter argument checked on the next line.
  EXPECT_EQ(std::count(script.begin(), script.end(), u'"'), 2);
  EXPECT_NE(script.find(u"-Filter \"Name='midisrv'\")"), std::u16string_view::npos);
  EXPECT_EQ(script.substr(0, 13), u"$s='midisrv';");
  EXPECT_EQ(script.substr(script.size() - 37), u"'Running') { exit 0 } else { exit 1 }");
}

TEST(RestartLaunch, RecordAsksForAnElevatedHiddenPowerShellWithTheEncodedScript) {
  int window = 0;
  const platform::LaunchRecord record = restart::launchRecord(&window);
  EXPECT_EQ(record.mask, 0x140u);
  EXPECT_EQ(record.window, &window);
  EXPECT_EQ(record.verb, u"runas");
  EXPECT_EQ(record.file, u"powershell.exe");
  EXPECT_EQ(record.show, 0);

  const std::u16string prefix = u"-NoProfile -NonInteractive -WindowStyle Hidden -EncodedCommand ";
  // Has to hold before the next step, as substr throws when the start lies past the end of the
  // text.
  ASSERT_EQ(record.parameters.substr(0, prefix.size()), prefix);
  const std::u16string encoded = record.parameters.substr(prefix.size());
  // 455 units make 910 bytes, which is 303 full groups of three and one byte more: 304 groups of
  // four characters, the last with two pads.
  EXPECT_EQ(encoded.size(), 1216u);  // 910 bytes of UTF-16LE
  EXPECT_EQ(decodeScript(encoded), restart::restartScript);
}

struct OutcomeCase {
  const char* label;
  SimShell::Launch launch;
  std::uint32_t exitCode;
  bool exitCodeReadable;
  std::uint32_t startError;
  std::u16string_view kind;
  std::u16string_view text;
  bool ran;  // PowerShell started: waited for, closed, reopen requested
};

class RestartOutcome : public RestartTest {};

// The simulated shell leaves the thread's last error at 0 after each
// launch, so a refusal is told by the launch's own error code only.
TEST_F(RestartOutcome, EachOutcomeEndsInItsOneNotice) {
  // The rows for an unreadable exit code and for a process that never ends both carry exit code 0.
  // Their error notice thus shows that a 0 counts only if the process ended and its code could be
  // read.
  const OutcomeCase cases[] = {
      {"exit 0", SimShell::Launch::Exits, 0, true, 0, u"ok", restart::kNoticeRestarted, true},
      {"exit 1", SimShell::Launch::Exits, 1, true, 0, u"error", restart::kNoticeFailed, true},
      {"exit code unreadable", SimShell::Launch::Exits, 0, false, 0, u"error", restart::kNoticeFailed, true},
      {"still running after the wait", SimShell::Launch::NeverEnds, 0, true, 0, u"error", restart::kNoticeFailed, true},
      {"elevation declined", SimShell::Launch::Declined, 0, true, 0, u"error", restart::kNoticeDeclined, false},
      {"no powershell", SimShell::Launch::FailsToStart, 0, true, 2, u"error", restart::kNoticeNotStarted, false},
      {"access denied", SimShell::Launch::FailsToStart, 0, true, 5, u"error", restart::kNoticeNotStarted, false},
  };
  for (const auto& c : cases) {
    sim::ScopedTestClock clock;
    sim::RecordingCom com;
    SimShell shell;
    shell.launchOutcome = c.launch;
    shell.processExitCode = c.exitCode;
    shell.exitCodeReadable = c.exitCodeReadable;
    shell.startError = c.startError;
    std::atomic<bool> reopenPending{false};
    // runRestart() is called directly here, so the test sets the flag that a request would have
    // set, and the run must clear it in each outcome.
    restartInProgress.store(true);
    int window = 0;

    restart::runRestart(reopenPending, &window);

    EXPECT_EQ(notices().drain(), std::vector<std::u16string>{noticeJson(c.kind, c.text)}) << c.label;
    // A failed or timed-out script asks for the reopen as well; a launch that was declined or
    // could not start leaves the ports as they are.
    EXPECT_EQ(reopenPending.load(), c.ran) << c.label;
    EXPECT_FALSE(restartInProgress.load()) << c.label;
    const SimShell::Record r = shell.record();
    ASSERT_EQ(r.launches.size(), 1u) << c.label;
    EXPECT_EQ(r.launches[0].window, &window) << c.label;
    EXPECT_EQ(r.waitsMs, c.ran ? std::vector<std::uint32_t>{60000} : std::vector<std::uint32_t>{}) << c.label;
    EXPECT_EQ(r.closes, c.ran ? 1 : 0) << c.label;
    // The test clock starts at 1000000 ms, and only the wait that runs out moves it: 1060000 less
    // the start gives 60000. A process that ends costs no time.
    const std::uint64_t waited = clock.clock.tickMs() - 1000000;
    EXPECT_EQ(waited, c.launch == SimShell::Launch::NeverEnds ? 60000u : 0u) << c.label;
    const auto entries = com.entries();
    ASSERT_EQ(entries.size(), 1u) << c.label;
    EXPECT_EQ(entries[0].apartment, platform::Apartment::SingleThreaded) << c.label;
    // The apartment is left again in every row, also where the launch was refused.
    EXPECT_EQ(com.exits().size(), 1u) << c.label;
  }
}

class RestartRequest : public RestartTest {};

TEST_F(RestartRequest, ThreadThatCannotStartClearsTheFlagAndSaysSo) {
  SimShell shell;
  std::atomic<bool> reopenPending{false};
  int attempts = 0;
  const restart::ThreadStarter refuse = [&attempts](std::function<void()>) {
    ++attempts;
    // The error std::thread throws when the system has no thread to give. requestRestart() must
    // catch it and undo its claim on the flag, or later requests would be dropped as overlapping.
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };

  restart::requestRestart(reopenPending, nullptr, refuse);
  EXPECT_EQ(attempts, 1);
  EXPECT_FALSE(restartInProgress.load());
  EXPECT_EQ(notices().drain(), std::vector<std::u16string>{noticeJson(u"error", restart::kNoticeNotStarted)});
  EXPECT_TRUE(shell.record().launches.empty());
  EXPECT_FALSE(reopenPending.load());

  // The flag is free again, so the next request tries anew.
  restart::requestRestart(reopenPending, nullptr, refuse);
  // A flag still set would have stopped this request before the starter was called, and the count
  // would have stayed at 1.
  EXPECT_EQ(attempts, 2);
}

}  // namespace
}  // namespace korvel
