/*
 * Sends JSON commands through the dispatch as the page would and checks what reaches the host, the
 * shell, the engine and the process-wide flags. Some effects happen inside the call and are
 * checked at once; port changes go on to the worker, so those tests flush first or hold the worker
 * at a gate to tell the two stages apart. Recorded posts and opens pile up within a test, so table
 * rows clear them or compare against an earlier count.
 */
#include "bridge/command_dispatch.h"

#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/request_flags.h"
#include "bridge/bridge_fixture.h"
#include "platform/text.h"
#include "portengines/wms/service_restart.h"
#include "settings/settings_file.h"
#include "sim/gate.h"
#include "support/eventually.h"
#include "traffic/device_list.h"

namespace korvel {
namespace {

nlohmann::json parse(const std::u16string& text) { return nlohmann::json::parse(utf16ToUtf8(text)); }

class DispatchTest : public BridgeTest {};

// The complete set of effects expected from one command on freshly reset state. Fields that are
// false, zero or empty are checked too, so a row also proves what its command leaves alone.
struct WindowCase {
  const char* label;
  std::u16string command;
  int hellos;
  bool save;
  bool rescan;
  bool ready;
  bool quit;
  std::vector<std::u16string> opened;
};

TEST_F(DispatchTest, CommandsHandledOnTheWindowThread) {
  const std::vector<WindowCase> cases = {
      {"ready", uR"({"cmd":"ready"})", 1, false, true, true, false, {}},
      {"ui without state", uR"({"cmd":"ui"})", 0, true, false, false, false, {}},
      {"settings alone", uR"({"cmd":"settings"})", 1, true, false, false, false, {}},
      {"open https",
       uR"({"cmd":"open","url":"https://korvel.example/help"})",
       0,
       false,
       false,
       false,
       false,
       {u"https://korvel.example/help"}},
      {"open exactly https://", uR"({"cmd":"open","url":"https://"})", 0, false, false, false, false, {u"https://"}},
      {"open capital HTTPS", uR"({"cmd":"open","url":"HTTPS://korvel.example"})", 0, false, false, false, false, {}},
      {"open http", uR"({"cmd":"open","url":"http://korvel.example"})", 0, false, false, false, false, {}},
      {"open file", uR"({"cmd":"open","url":"file:///c:/windows"})", 0, false, false, false, false, {}},
      {"midiSettings", uR"({"cmd":"midiSettings"})", 0, false, false, false, false, {u"ms-settings:"}},
      {"quit", uR"({"cmd":"quit"})", 0, false, false, false, true, {}},
      {"Quit is no quit", uR"({"cmd":"Quit"})", 0, false, false, false, false, {}},
      {"Ready is no ready", uR"({"cmd":"Ready"})", 0, false, false, false, false, {}},
      {"array", uR"([{"cmd":"quit"}])", 0, false, false, false, false, {}},
      {"broken", uR"({"cmd":"quit")", 0, false, false, false, false, {}},
      {"empty", u"", 0, false, false, false, false, {}},
      {"cmd not a string", uR"({"cmd":1})", 0, false, false, false, false, {}},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The fixture lives through all the rows, so state left by one command has to be cleared
    // before the next; otherwise the quit row would leave quitting set for those after it.
    resetBridgeState();
    host.posted.clear();
    host.destroyed = 0;
    // The shell's record is not cleared between rows. Remembering its length lets the comparison
    // below look at the opens of this row alone.
    const std::size_t opens = shell.record().opens.size();
    send(c.command);
    // Anything the command passed to the worker has to finish before the checks, or a late effect
    // would be counted in the next row.
    flush();
    ASSERT_EQ(static_cast<int>(host.posted.size()), c.hellos);
    for (const auto& posted : host.posted) EXPECT_EQ(parse(posted)["type"], "hello");
    EXPECT_EQ(saveRequested.load(), c.save);
    EXPECT_EQ(rescanRequested.load(), c.rescan);
    EXPECT_EQ(pageReady.load(), c.ready);
    EXPECT_EQ(quitting.load(), c.quit);
    EXPECT_EQ(host.destroyed, c.quit ? 1 : 0);
    EXPECT_EQ(opensSince(opens), c.opened);
    EXPECT_TRUE(notices().drain().empty());
  }
}

// A hello answers each ready, with no check for a repeat. Without a page, neither ready nor
// settings posts one, so the count stays at two, while pageReady keeps the value it already had.
TEST_F(DispatchTest, ReadyTwiceGivesTwoHellosAndNoneWithoutAPage) {
  send(uR"({"cmd":"ready"})");
  send(uR"({"cmd":"ready"})");
  EXPECT_EQ(host.posted.size(), 2u);
  host.page = false;
  send(uR"({"cmd":"ready"})");
  send(uR"({"cmd":"settings"})");
  EXPECT_EQ(host.posted.size(), 2u);
  EXPECT_TRUE(pageReady.load());
}

TEST_F(DispatchTest, UiStoresTheStateAsJsonText) {
  send(uR"({"cmd":"ui","state":[1,"two",{"x":null}]})");
  EXPECT_EQ(parse(getUiState()), nlohmann::json::parse(R"([1,"two",{"x":null}])"));
  // A ui command without a state keeps the stored one. Falling back to an empty object here would
  // wipe the page's saved layout.
  send(uR"({"cmd":"ui"})");
  EXPECT_EQ(parse(getUiState()), nlohmann::json::parse(R"([1,"two",{"x":null}])"));
  send(uR"({"cmd":"ui","state":{"tab":"ports"}})");
  EXPECT_EQ(parse(getUiState()), nlohmann::json::parse(R"({"tab":"ports"})"));
  // The stored state goes back to the page verbatim in the hello.
  send(uR"({"cmd":"ready"})");
  EXPECT_EQ(parse(host.posted.back())["ui"], nlohmann::json::parse(R"({"tab":"ports"})"));
}

// A rate of 50 is raised to 200, and the hello shows the value in force rather than the one sent.
// The second command truncates 1234.9 to 1234 and names no other member, so guard and autoReopen
// keep the false they got from the first.
TEST_F(DispatchTest, SettingsAreClampedAndShownInTheHello) {
  send(uR"({"cmd":"settings","maxRate":50,"guard":false,"autoReopen":false})");
  EXPECT_EQ(engine.getSettings(), (EngineSettings{false, 200, false}));
  ASSERT_EQ(host.posted.size(), 1u);
  const auto hello = parse(host.posted[0]);
  EXPECT_EQ(hello["guard"], nlohmann::json::parse(R"({"enabled":false,"maxRate":200,"autoReopen":false})"));
  EXPECT_TRUE(saveRequested.load());

  send(uR"({"cmd":"settings","maxRate":1234.9})");
  EXPECT_EQ(engine.getSettings(), (EngineSettings{false, 1234, false}));
}

// Members are judged one by one: the string "true", the number 0 and the string "900" are skipped,
// yet closeToTray in the same command still takes effect. A wrong type therefore neither rejects
// the command nor gets converted.
TEST_F(DispatchTest, SettingsTakeOnlyWellTypedMembers) {
  send(uR"({"cmd":"settings","autostart":"true","closeToTray":false,"guard":0,"maxRate":"900"})");
  EXPECT_TRUE(host.autostart.empty());
  EXPECT_FALSE(closeToTray.load());
  EXPECT_EQ(engine.getSettings(), EngineSettings{});
  send(uR"({"cmd":"settings","autostart":true})");
  send(uR"({"cmd":"settings","autostart":false})");
  EXPECT_EQ(host.autostart, (std::vector<bool>{true, false}));
  // Neither autostart command mentions closeToTray, so the false set earlier has to survive both.
  EXPECT_FALSE(closeToTray.load());
}

TEST_F(DispatchTest, EnableSetsThePortAndLetsTheWorkerApplyIt) {
  for (auto name : {u"A", u"B", u"C"}) ASSERT_NE(addPort(name), 0);
  // The id is truncated, so 3.7 means port 3. There is no flush before the next check: the
  // configured flag has to change within the call, whatever the worker does later.
  send(uR"({"cmd":"enable","id":3.7,"on":false})");
  EXPECT_FALSE(engine.findPort(3)->config.enabled);
  EXPECT_TRUE(saveRequested.load());
  // A missing "on" counts as true.
  send(uR"({"cmd":"enable","id":3})");
  EXPECT_TRUE(engine.findPort(3)->config.enabled);
  // An id that matches no port has to leave the others untouched, so all three are still enabled
  // after the worker has caught up.
  send(uR"({"cmd":"enable","id":42,"on":false})");
  flush();
  for (const auto& c : engine.portConfigs()) EXPECT_TRUE(c.enabled);
}

// Reopen works in two stages: the calling thread enables the port and clears its error, then the
// worker does the rest and requests the save. Port 5 starts disabled with an error so that both
// immediate changes show.
TEST_F(DispatchTest, ReopenEnablesAtOnceAndClearsTheErrorBeforeTheWorkerRuns) {
  for (auto name : {u"A", u"B", u"C", u"D", u"E"}) ASSERT_NE(addPort(name), 0);
  engine.setEnabled(5, false);
  {
    auto port = engine.findPort(5);
    // The error text is shared with the worker, so it is written and read under the port's lock.
    // The inner blocks release that lock before the worker is let through.
    std::lock_guard lock(port->lock);
    port->error = u"Gone.";
  }
  sim::Gate gate;
  // Parks the worker, so that whatever changes before the gate opens can come only from the send
  // itself.
  worker.post([gate] { gate.pass(); });
  send(uR"({"cmd":"reopen","id":5})");
  {
    auto port = engine.findPort(5);
    std::lock_guard lock(port->lock);
    EXPECT_TRUE(port->config.enabled);
    EXPECT_TRUE(port->error.empty());
  }
  // Still false while the worker is parked, which shows that the request to save comes from its
  // half of the command.
  EXPECT_FALSE(saveRequested.load());
  gate.open();
  flush();
  EXPECT_TRUE(saveRequested.load());  // the worker's reopen command ran
}

// The outcome depends on the order: rename needs port 1 to exist already, and move needs port 2. A
// move without an index goes to the front, so Third ends up before Second, the new name of port 1.
TEST_F(DispatchTest, PortCommandsReachTheWorkerInOrder) {
  send(uR"({"cmd":"add","name":"First"})");
  send(uR"({"cmd":"rename","id":1,"name":"Second"})");
  send(uR"({"cmd":"add","name":"Third"})");
  send(uR"({"cmd":"move","id":2})");
  flush();
  const auto configs = engine.portConfigs();
  ASSERT_EQ(configs.size(), 2u);
  EXPECT_EQ(configs[0].name, u"Third");
  EXPECT_EQ(configs[1].name, u"Second");
}

// The dialog and the write both happen inside the call, so nothing is flushed. Without a name in
// the command the proposal is the default one, and the command's text has to arrive in the chosen
// file unchanged.
TEST_F(DispatchTest, ExportProposesANameAndWritesTheChosenFile) {
  shell.saveAnswer = u"/home/me/monitor.txt";
  send(uR"({"cmd":"export","text":"a,b\n1,2"})");
  const auto dialogs = shell.record().saveRequests;
  ASSERT_EQ(dialogs.size(), 1u);
  const auto& d = dialogs[0];
  EXPECT_EQ(d.fileName, u"Korvel monitor.txt");
  EXPECT_EQ(d.owner, host.owner);
  EXPECT_EQ(d.defaultExtension, u"txt");
  EXPECT_EQ(d.flags, platform::kOfnPathMustExist | platform::kOfnOverwritePrompt);
  const std::vector<std::pair<std::u16string, std::u16string>> filters = {
      {u"Text", u"*.txt"}, {u"CSV", u"*.csv"}, {u"All files", u"*.*"}};
  EXPECT_EQ(d.filters, filters);
  EXPECT_EQ(files.fs.get(u"/home/me/monitor.txt"), "a,b\n1,2");
  // The expected notice goes through a queue of its own, so both sides are in the same encoded
  // form.
  NoticeQueue expected;
  expected.post(u"ok", u"Saved the monitor to /home/me/monitor.txt");
  EXPECT_EQ(notices().drain(), expected.drain());

  // A proposed name of 300 characters is cut to 259. The save answer from above still stands, so
  // this export succeeds as well and its notice is thrown away below.
  send(u"{\"cmd\":\"export\",\"name\":\"" + std::u16string(300, u'n') + u"\"}");
  EXPECT_EQ(shell.record().saveRequests.back().fileName, std::u16string(259, u'n'));
  (void)notices().drain();
}

TEST_F(DispatchTest, ExportCancelledOrFailed) {
  // No save answer has been set yet, which stands for a cancelled dialog: the proposed name is
  // still passed on, but no notice follows.
  send(uR"({"cmd":"export","text":"x","name":"log.csv"})");
  EXPECT_EQ(shell.record().saveRequests.back().fileName, u"log.csv");
  EXPECT_TRUE(notices().drain().empty());

  shell.saveAnswer = u"/ro/monitor.txt";
  files.fs.put(u"/ro/monitor.txt", "before");
  // Exporting writes to a .tmp file beside the target first. Making that one unwritable fails the
  // save before the existing file is touched, so its old content has to remain.
  files.fs.setUnwritable(u"/ro/monitor.txt.tmp", true);
  send(uR"({"cmd":"export","text":"after"})");
  NoticeQueue expected;
  expected.post(u"error", u"Couldn't save the file.");
  EXPECT_EQ(notices().drain(), expected.drain());
  EXPECT_EQ(files.fs.get(u"/ro/monitor.txt"), "before");
}

// Holding the shell's wait keeps the first restart in progress for as long as the test needs. The
// second command then meets a set restartInProgress and has to launch nothing.
TEST_F(DispatchTest, RestartServiceLaunchesOneElevatedRestartAndASecondWhileItRunsNothing) {
  shell.holdWaits();
  send(uR"({"cmd":"restartService"})");
  ASSERT_TRUE(shell.awaitWaiting()) << "no restart was launched";
  EXPECT_TRUE(restartInProgress.load());
  send(uR"({"cmd":"restartService"})");
  const auto launches = shell.record().launches;
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].verb, u"runas");
  EXPECT_EQ(launches[0].window, host.owner);
  shell.releaseWait();
  // The flag is cleared on another thread some time after the wait is released, so it is polled
  // rather than read once.
  EXPECT_TRUE(test::eventually([] { return !restartInProgress.load(); }));
  // Counted again after the restart has ended, to show that the second request was dropped and not
  // put off until later.
  EXPECT_EQ(shell.record().launches.size(), 1u);
  (void)notices().drain();
}

}  // namespace
}  // namespace korvel
