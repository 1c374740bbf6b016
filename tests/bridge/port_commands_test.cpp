/*
 * Runs port commands straight on an engine, without the dispatch or a worker thread, and checks
 * the ports, the notices and the save and rescan flags. A command is parsed from JSON just as it
 * would arrive, and its effects on the configuration are there when the call returns. Large tables
 * cover a stopped engine and the loopMIDI import; separate tests use a recording port engine for
 * sending and a simulated network for sessions. Flags and notices are process-wide, so they are
 * cleared around each test and each table row.
 */
#include "bridge/port_commands.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/notices.h"
#include "base/request_flags.h"
#include "platform/text.h"
#include "portengines/port_engine.h"
#include "settings/settings_file.h"
#include "sim/memory_file_system.h"
#include "sim/memory_port_engine.h"
#include "sim/sim_network.h"
#include "sim/sim_registry.h"
#include "sim/test_clock.h"
#include "traffic/device_list.h"

namespace korvel {
namespace {

class PortCommandTest : public ::testing::Test {
 public:
  PortCommandTest() { reset(); }
  ~PortCommandTest() override { reset(); }
  static void reset() {
    saveRequested = false;
    rescanRequested = false;
    (void)notices().drain();
  }
  std::int32_t addPort(std::u16string_view name) {
    std::u16string err;
    return engine->addPort(name, err, true, 0);
  }
  // Prepares the arguments the command runner expects: the parsed object, its name and the id as
  // an integer. A missing id becomes 0, and a fraction is dropped, so 1.9 addresses port 1. A
  // failed parse ends this helper but not the calling test.
  void run(std::u16string_view text) {
    auto object = json::parseObject(text);
    ASSERT_TRUE(object) << utf16ToUtf8(text);
    const std::u16string name = jsonString(*object, "cmd");
    runPortCommand(*engine, object, name, truncateToInt32(jsonNumber(*object, "id", 0)));
  }
  // Posts to a separate queue and takes the result, so expected notices have the same encoding as
  // real ones without touching the shared queue.
  std::u16string notice(std::u16string_view kind, std::u16string_view text) {
    NoticeQueue q;
    q.post(kind, text);
    return q.drain().front();
  }
  std::vector<std::u16string> names() {
    std::vector<std::u16string> out;
    for (const auto& c : engine->portConfigs()) out.push_back(c.name);
    return out;
  }

  sim::ScopedTestClock clock;
  sim::ScopedMemoryFiles files;
  // Held by pointer so that a table row can start with a new engine and a test can destroy it
  // early. Being the last member, it also goes before the simulated files and clock.
  std::unique_ptr<Engine> engine = std::make_unique<Engine>();
};

// Describes everything one command should cause. The notices have to match in number and order, so
// an empty list demands silence, and both flags are compared even when false. A row without a
// check function makes no further claim about the engine.
struct Case {
  const char* label;
  std::u16string command;
  std::vector<std::pair<std::u16string, std::u16string>> notices;  // (kind, text); text "*" = any
  bool save;
  bool rescan;
  std::function<void(PortCommandTest&, Engine&)> check;
};

// Failed changes still request a save: adding without a name or renaming port 99 sets the flag,
// while devices and send do not. Values of the wrong type fall back to defaults, so a clock of 1
// and channels of "1" leave the filters as they were. Channels are truncated and then cut to 16
// bits: 65539.8 becomes 65539, and minus 65536 that is 3. The enable command is unknown here and
// does nothing, as does a known name in the wrong case.
TEST_F(PortCommandTest, EveryCommandOnAStoppedEngine) {
  const std::vector<Case> cases = {
      {"add",
       uR"({"cmd":"add","name":"Piano 1"})",
       {},
       true,
       true,
       [](PortCommandTest& t, Engine&) {
         EXPECT_EQ(t.names(), (std::vector<std::u16string>{u"A", u"B", u"C", u"Piano 1"}));
       }},
      {"add without name",
       uR"({"cmd":"add"})",
       {{u"error", u"Give the port a name."}},
       true,
       true,
       [](PortCommandTest& t, Engine&) { EXPECT_EQ(t.names().size(), 3u); }},
      {"add duplicate",
       uR"({"cmd":"add","name":"b"})",
       {{u"error", u"*"}},
       true,
       true,
       [](PortCommandTest& t, Engine&) { EXPECT_EQ(t.names().size(), 3u); }},
      {"remove",
       uR"({"cmd":"remove","id":2})",
       {},
       true,
       false,
       [](PortCommandTest& t, Engine&) {
         EXPECT_EQ(t.names(), (std::vector<std::u16string>{u"A", u"C"}));
       }},
      // Renamed, but a stopped engine cannot open it again under the new
      // name; that failure has no text of its own and is still reported.
      {"rename while stopped",
       uR"({"cmd":"rename","id":1.9,"name":"Lead"})",
       {{u"error", u""}},
       true,
       false,
       [](PortCommandTest& t, Engine&) { EXPECT_EQ(t.names().front(), u"Lead"); }},
      {"rename missing port", uR"({"cmd":"rename","id":99,"name":"Lead"})", {{u"error", u""}}, true, false, nullptr},
      {"filters",
       uR"({"cmd":"filters","id":1,"clock":true,"sysex":true,"channels":1})",
       {},
       true,
       false,
       [](PortCommandTest&, Engine& e) {
         // The command names clock and sysex but not the filter between them, which therefore
         // stays false.
         EXPECT_EQ(e.portConfigs()[0].filters, (Filters{true, false, true, 1}));
       }},
      {"filters defaults",
       uR"({"cmd":"filters","id":1,"clock":1,"channels":"1"})",
       {},
       true,
       false,
       [](PortCommandTest&, Engine& e) { EXPECT_EQ(e.portConfigs()[0].filters, Filters{}); }},
      {"filters low 16 bits",
       uR"({"cmd":"filters","id":1,"channels":65539.8})",
       {},
       true,
       false,
       [](PortCommandTest&, Engine& e) { EXPECT_EQ(e.portConfigs()[0].filters.channels, 3); }},
      // The same low 16 bits as the settings file keeps: 2^32 + 1 is 1.
      {"filters channels beyond 32 bits",
       uR"({"cmd":"filters","id":1,"channels":4294967297})",
       {},
       true,
       false,
       [](PortCommandTest&, Engine& e) { EXPECT_EQ(e.portConfigs()[0].filters.channels, 1); }},
      {"join without on",
       uR"({"cmd":"join","id":1,"to":3})",
       {},
       true,
       false,
       [](PortCommandTest&, Engine& e) { EXPECT_EQ(e.portConfigs()[0].joins, std::vector<std::int32_t>{3}); }},
      {"move without index",
       uR"({"cmd":"move","id":3})",
       {},
       true,
       false,
       [](PortCommandTest& t, Engine&) {
         // Without an index the port goes to position 0.
         EXPECT_EQ(t.names(), (std::vector<std::u16string>{u"C", u"A", u"B"}));
       }},
      {"move",
       uR"({"cmd":"move","id":1,"index":2})",
       {},
       true,
       false,
       [](PortCommandTest& t, Engine&) {
         // The index is the position the port ends up in. Taking A out leaves B and C at 0 and 1,
         // so index 2 puts it at the end.
         EXPECT_EQ(t.names(), (std::vector<std::u16string>{u"B", u"C", u"A"}));
       }},
      {"reset",
       uR"({"cmd":"reset","id":1})",
       {},
       true,
       false,
       [](PortCommandTest&, Engine& e) { EXPECT_EQ(e.findPort(1)->msgs.load(), 0u); }},
      {"reopen", uR"({"cmd":"reopen","id":1})", {}, true, false, nullptr},
      {"watch unknown device",
       uR"({"cmd":"watch","id":1000})",
       {{u"error", u"Couldn't open that device for watching."}},
       true,
       false,
       nullptr},
      {"devices", uR"({"cmd":"devices"})", {}, false, false, nullptr},
      {"retry without an engine",
       uR"({"cmd":"retry"})",
       {{u"error", u"*"}},
       true,
       false,
       [](PortCommandTest&, Engine& e) { EXPECT_FALSE(e.running.load()); }},
      {"send to a closed port",
       uR"({"cmd":"send","id":1,"words":[546323556]})",
       {{u"error", u"That port isn't open."}},
       false,
       false,
       nullptr},
      {"send empty words", uR"({"cmd":"send","id":1,"words":[]})", {}, false, false, nullptr},
      {"send words not an array", uR"({"cmd":"send","id":1,"words":546323556})", {}, false, false, nullptr},
      {"send a word that is no number", uR"({"cmd":"send","id":1,"words":[546323556,"x"]})", {}, false, false, nullptr},
      {"wrong case",
       uR"({"cmd":"Add","name":"Piano 1"})",
       {},
       false,
       false,
       [](PortCommandTest& t, Engine&) { EXPECT_EQ(t.names().size(), 3u); }},
      {"unknown", uR"({"cmd":"enable","id":1})", {}, false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Ids start at 1 in a new engine. The rows name ports by id, so A, B and C have to be 1, 2 and
    // 3 each time.
    engine = std::make_unique<Engine>();
    // Comes after the old engine has been replaced, so that nothing posted or requested while it
    // shut down is counted for this row.
    reset();
    ASSERT_EQ(addPort(u"A"), 1);
    ASSERT_EQ(addPort(u"B"), 2);
    ASSERT_EQ(addPort(u"C"), 3);
    // Gives port 1 a count other than zero, without which the reset row would pass even if the
    // command did nothing.
    engine->findPort(1)->msgs = 7;
    run(c.command);
    const auto queued = notices().drain();
    // Stops here on a mismatch, because the loop below uses the same index for both lists.
    ASSERT_EQ(queued.size(), c.notices.size());
    for (std::size_t i = 0; i < queued.size(); ++i) {
      // For "*" the wording is left open: the kind has to match, and the notice has to differ from
      // one with an empty text, so some explanation must be there.
      if (c.notices[i].second == u"*") {
        EXPECT_TRUE(queued[i].starts_with(u"{\"kind\":\"" + c.notices[i].first + u"\",\"text\":\""));
        EXPECT_NE(queued[i], notice(c.notices[i].first, u""));
      } else {
        EXPECT_EQ(queued[i], notice(c.notices[i].first, c.notices[i].second));
      }
    }
    EXPECT_EQ(saveRequested.load(), c.save);
    EXPECT_EQ(rescanRequested.load(), c.rescan);
    if (c.check) c.check(*this, *engine);
  }
}

// Names are compared without regard to case, so PIANO counts as the Piano already present and two
// of the three names are brought over. The ok notice counts the ports added and says "port" for
// exactly one.
TEST_F(PortCommandTest, ImportBringsOverLoopMidiPortsNotYetHere) {
  const std::u16string key = u"Software\\Verodane\\loopMIDI\\Ports";
  struct Case {
    const char* label;
    std::vector<std::u16string> loopMidi;  // empty: no key at all
    std::pair<std::u16string, std::u16string> notice;
    std::vector<std::u16string> ports;
  };
  const std::vector<Case> cases = {
      {"no loopMIDI", {}, {u"ok", u"Brought over 0 ports from loopMIDI."}, {u"Piano"}},
      {"one new", {u"Drums"}, {u"ok", u"Brought over 1 port from loopMIDI."}, {u"Piano", u"Drums"}},
      {"one of three here already",
       {u"Bass", u"PIANO", u"Pads"},
       {u"ok", u"Brought over 2 ports from loopMIDI."},
       {u"Piano", u"Bass", u"Pads"}},
      // Known names are those from before the import, so the second spelling
      // is tried and its error is what the user reads.
      {"two spellings of one name",
       {u"Lead", u" lead "},
       {u"error", u"There is already a port called \"lead\"."},
       {u"Piano", u"Lead"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new registry for each row keeps names from the previous one out. With no names to put, the
    // loopMIDI key does not exist at all.
    sim::ScopedRegistry registry;
    for (const auto& name : c.loopMidi) registry.registry.put(key, name, u"");
    engine = std::make_unique<Engine>();
    reset();
    ASSERT_EQ(addPort(u"Piano"), 1);
    run(uR"({"cmd":"import"})");
    // One notice is expected whatever happens, so a failure replaces the count instead of
    // following it. The error quotes "lead" without the spaces around it, which shows that the
    // name is trimmed before it is compared.
    EXPECT_EQ(notices().drain(), std::vector<std::u16string>{notice(c.notice.first, c.notice.second)});
    EXPECT_EQ(names(), c.ports);
    // The save is requested even when there was nothing to import.
    EXPECT_TRUE(saveRequested.load());
  }
}

TEST_F(PortCommandTest, RetryAndSendWithARunningEngine) {
  sim::MemoryPortEngine ports;
  // The scope is declared after the port engine it installs, so it is undone before that object is
  // destroyed.
  ScopedPortEngine scope(PortEngineKind::Wms, ports);
  ASSERT_EQ(addPort(u"A"), 1);

  // Port A was added while no engine ran. Retry has to start the engine and open that port too,
  // and then posts a hello notice so that the page gets the new state.
  run(uR"({"cmd":"retry"})");
  EXPECT_TRUE(engine->running.load());
  EXPECT_EQ(notices().drain(), std::vector<std::u16string>{notice(u"hello", u"")});
  ASSERT_TRUE(engine->findPort(1)->live.load());

  // Elements after the fourth are ignored rather than refused.
  run(uR"({"cmd":"send","id":1,"words":[546323556,0,0,0,77]})");
  EXPECT_TRUE(notices().drain().empty());
  engine.reset();  // closes its ports while the recording engine still serves them
  // One send for the whole command. The first word is 0x20903C64, a note-on that becomes the bytes
  // 90 3C 64; the three zero words add none, and 77 lies past the fourth element.
  ASSERT_EQ(ports.sends().size(), 1u);
  EXPECT_EQ(ports.sends()[0].bytes, (std::vector<std::uint8_t>{0x90, 0x3C, 0x64}));
}

// Follows one port through its network settings, with each step building on the one before. The
// flags are not cleared in between, so the order of the commands matters to the checks.
TEST_F(PortCommandTest, NetworkConnectAndDisconnectChangeThePortsSession) {
  sim::ScopedSimNetwork net;
  // The engine belongs to the fixture and would outlive the local network. Declared after it, this
  // guard is destroyed first and takes the engine down while the simulated network still stands,
  // even when a failed assertion leaves the test early.
  struct StopFirst {
    std::unique_ptr<Engine>& engine;
    ~StopFirst() { engine.reset(); }
  } stopFirst{engine};
  ASSERT_EQ(addPort(u"A"), 1);
  // Fetches the configuration anew on each call, so the checks see the latest values and not an
  // earlier copy.
  auto network = [&] { return engine->portConfigs()[0].network; };
  const std::u16string badAddress =
      notice(u"error", u"\u201Cnot an address\u201D isn't an IPv4 address such as 192.168.1.20.");

  run(uR"({"cmd":"connect","id":1,"host":"10.0.0.2"})");
  EXPECT_EQ(notices().drain(), std::vector<std::u16string>{notice(u"error", u"Turn the port's network on first.")});

  // Refused settings change nothing: no hello, nothing to save.
  run(uR"({"cmd":"network","id":1,"on":true,"bind":["not an address"]})");
  EXPECT_EQ(notices().drain(), std::vector<std::u16string>{badAddress});
  // Also covers the refused connect above, since nothing has cleared the flag in between.
  EXPECT_FALSE(saveRequested.load());
  // The refused command also carried "on":true. One bad address rejects the whole command, so the
  // network must not have been turned on.
  EXPECT_EQ(network(), network::NetworkConfig{});

  run(uR"({"cmd":"network","id":1,"on":true,"port":6000,"allowLocal":true})");
  EXPECT_EQ(notices().drain(), std::vector<std::u16string>{notice(u"hello", u"")}) << "the page asks for the addresses";
  EXPECT_TRUE(saveRequested.load());
  EXPECT_TRUE(network().on);
  EXPECT_EQ(network().port, 6000);
  EXPECT_TRUE(network().allowLocal);
  ASSERT_TRUE(engine->findPort(1)->session);

  run(uR"({"cmd":"network","id":1,"name":"Studio"})");
  // Changing the name of a network that is already on posts no hello, unlike turning it on.
  EXPECT_TRUE(notices().drain().empty());
  EXPECT_EQ(network().name, u"Studio");
  EXPECT_EQ(network().port, 6000) << "what a command leaves out stays";

  // Refusal works the same with the network on: the notice repeats, and the bind list stays empty
  // instead of keeping the bad entry.
  run(uR"({"cmd":"network","id":1,"bind":["not an address"]})");
  EXPECT_EQ(notices().drain(), std::vector<std::u16string>{badAddress});
  EXPECT_TRUE(network().bind.empty());

  run(uR"({"cmd":"connect","id":1,"host":"10.0.0.2","port":5006})");
  run(uR"({"cmd":"connect","id":1,"host":"10.0.0.2","port":5006})");
  run(uR"({"cmd":"connect","id":1,"host":"10.0.0.02","port":5006})");  // the same address
  run(uR"({"cmd":"connect","id":1,"host":"10.0.0.3"})");
  run(uR"({"cmd":"connect","id":1,"host":"not an address"})");
  run(uR"({"cmd":"connect","id":1,"host":"10.0.0.4","port":0})");
  EXPECT_EQ(notices().drain(),
            (std::vector<std::u16string>{badAddress, notice(u"error", u"Choose a UDP port from 1 to 65534.")}));
  // The second entry was sent without a port and got 5004.
  EXPECT_EQ(network().connect, (std::vector<network::RemoteSession>{{u"10.0.0.2", 5006}, {u"10.0.0.3", 5004}}));

  run(uR"({"cmd":"disconnect","id":1,"host":"10.0.0.002","port":5006})");
  EXPECT_EQ(network().connect, (std::vector<network::RemoteSession>{{u"10.0.0.3", 5004}}));
  // By participant: the one this port invites.
  std::uint32_t participant = 0;
  // The invited participant appears some time after the connect command, so the session is polled:
  // up to 2000 tries with 5 ms between them, about ten seconds. Zero stands for none found yet.
  for (int i = 0; i < 2000 && participant == 0; ++i) {
    const auto list = engine->findPort(1)->session->status().participants;
    if (!list.empty()) participant = list[0].id;
    if (participant == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(participant, 0u);
  // Disconnecting by participant id has to remove the matching entry from the configuration too,
  // not just end the connection.
  run(u"{\"cmd\":\"disconnect\",\"id\":1,\"participant\":" + asciiToUtf16(std::to_string(participant)) + u"}");
  EXPECT_TRUE(network().connect.empty());

  // Turning the network off drops the session but keeps the settings, so the name is still there
  // for when it is turned on again.
  run(uR"({"cmd":"network","id":1,"on":false})");
  EXPECT_FALSE(engine->findPort(1)->session);
  EXPECT_EQ(network().name, u"Studio");
}

}  // namespace
}  // namespace korvel
