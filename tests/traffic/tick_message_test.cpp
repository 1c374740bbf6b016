#include "traffic/tick_message.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/notices.h"
#include "base/request_flags.h"
#include "network/rtp_midi.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "sim/engine_builder.h"
#include "sim/sim_network.h"
#include "sim/test_clock.h"

namespace korvel {
namespace {

nlohmann::json parse(const std::u16string& text) { return nlohmann::json::parse(utf16ToUtf8(text)); }

class TickTest : public ::testing::Test {
 protected:
  TickTest() {
    (void)notices().drain();
    restartInProgress = false;
  }
  ~TickTest() override { (void)notices().drain(); }

  std::int32_t addPort(std::u16string_view name) {
    std::u16string err;
    return engine.addPort(name, err, true, 0);
  }
  void pushEntries(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      MonitorEntry e;
      e.timeUs = i;
      e.words[0] = 0x20903C64;
      e.count = 1;
      e.id = 1;
      engine.monitor.push(e);
    }
  }

  sim::ScopedTestClock clock;
  sim::EngineBuilder built;
  Engine& engine = built.engine;
};

TEST_F(TickTest, EmptyEngineReadsExactly) {
  for (bool running : {false, true}) {
    if (running) {
      built.start();
    } else {
      built.stop();
    }
    const std::u16string expected =
        std::u16string(u"{\"type\":\"tick\",\"running\":") + (running ? u"true" : u"false") +
        u",\"health\":{\"answering\":true,\"busyMs\":0,\"restarting\":false,\"busyWith\":\"\"},"
        u"\"ports\":[],\"lost\":0,\"log\":[],\"devices\":[],\"notices\":[],\"error\":\"\","
        u"\"engine\":{\"name\":\"Korvel port driver\",\"server\":\"\",\"client\":\"\","
        u"\"sampleRate\":0,\"bufferFrames\":0,\"bufferMs\":0.0,\"xruns\":0}}";
    EXPECT_EQ(buildTick(engine), expected);
  }
  built.stop();
}

TEST_F(TickTest, FreshPortWithDefaultFilters) {
  ASSERT_NE(addPort(u"Piano"), 0);
  const std::u16string tick = buildTick(engine);
  EXPECT_NE(
      tick.find(u"{\"id\":1,\"name\":\"Piano\",\"on\":true,\"live\":false,\"flood\":false,\"err\":\"\",\"msgs\":0,"
                u"\"bytes\":0,\"blocked\":0,\"dropped\":0,\"notes\":0,\"rate\":0.0,\"peak\":0,\"lat\":0.0,"
                u"\"latMax\":0.0,\"bpm\":0.0,\"ch\":[999999,999999,999999,999999,999999,999999,999999,999999,"
                u"999999,999999,999999,999999,999999,999999,999999,999999],"
                u"\"f\":{\"clock\":false,\"sense\":false,\"sysex\":false,\"channels\":65535},\"joins\":[]}"),
      std::u16string::npos)
      << utf16ToUtf8(tick);
}

// Each figure differs from every other, so one written into another's
// field shows.
TEST_F(TickTest, EachStatisticIsWrittenIntoItsOwnField) {
  const std::int32_t id = addPort(u"Busy");
  auto port = engine.findPort(id);
  ASSERT_NE(port, nullptr);
  const std::uint64_t now = platform::tickMs();
  {
    std::lock_guard lock(port->lock);
    port->error = u"It went wrong.";
  }
  port->flooded = true;
  port->floodedAt = now;
  port->lastMessageAt = now;  // no decay, and the flood stays
  port->msgs = 101;
  port->bytes = 202;
  port->blocked = 3;
  port->dropped = 4;
  port->notes = 5;
  port->rate = 6.5;
  port->peak = 700;
  port->latSum = 17.0;
  port->latCount = 2;
  port->latMax = 9.5;
  port->bpm = 120.5;
  port->lastClockAt = now;
  for (int ch = 0; ch < 15; ++ch) port->chSeen[ch] = now - 10 * (ch + 1);
  const auto tick = parse(buildTick(engine));
  EXPECT_EQ(tick["ports"][0], nlohmann::json::parse(R"({"id":1,"name":"Busy","on":true,"live":false,"flood":true,
      "err":"It went wrong.","msgs":101,"bytes":202,"blocked":3,"dropped":4,"notes":5,"rate":6.5,"peak":700,
      "lat":8.5,"latMax":9.5,"bpm":120.5,"ch":[10,20,30,40,50,60,70,80,90,100,110,120,130,140,150,999999],
      "f":{"clock":false,"sense":false,"sysex":false,"channels":65535},"joins":[]})"));
}

TEST_F(TickTest, JoinsAndFiltersAreWrittenAsStored) {
  const std::int32_t a = addPort(u"A");
  const std::int32_t b = addPort(u"B");
  engine.setJoin(a, b, true);
  engine.setFilters(a, Filters{true, false, true, 0x0005});
  const auto port = parse(buildTick(engine))["ports"][0];
  EXPECT_EQ(port["joins"], nlohmann::json::array({b}));
  EXPECT_EQ(port["f"], nlohmann::json::parse(R"({"clock":true,"sense":false,"sysex":true,"channels":5})"));
}

TEST_F(TickTest, NamesAndNoticesWithQuotesAndLineBreaksStayValid) {
  ASSERT_NE(addPort(u"Say \"hi\"\\ now"), 0);
  postNotice(u"error", u"line one\nline \"two\"\r\t\x01");
  postNotice(u"ok", u"second");
  const auto tick = parse(buildTick(engine));
  EXPECT_EQ(tick["ports"][0]["name"], "Say \"hi\"\\ now");
  ASSERT_EQ(tick["notices"].size(), 2u);
  EXPECT_EQ(tick["notices"][0]["kind"], "error");
  EXPECT_EQ(tick["notices"][0]["text"], "line one\nline \"two\"\r\t\x01");
  EXPECT_EQ(tick["notices"][1]["text"], "second");
  // A notice reaches the page exactly once.
  EXPECT_TRUE(parse(buildTick(engine))["notices"].empty());
}

TEST_F(TickTest, LogIsCappedToTheNewestAndTheCutCountsAsLost) {
  struct Case {
    std::size_t pushed;
    std::size_t kept;
    std::uint64_t lost;
  };
  // Beyond the monitor's capacity the oldest are pushed out and counted
  // lost too; the tick adds what it cuts to that.
  const Case cases[] = {
      {10, 10, 0},
      {1500, 1500, 0},
      {1700, 1500, 200},
      {MONITOR_CAPACITY + 5, 1500, 5 + (MONITOR_CAPACITY - 1500)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pushed);
    pushEntries(c.pushed);
    const auto tick = parse(buildTick(engine));
    ASSERT_EQ(tick["log"].size(), c.kept);
    EXPECT_EQ(tick["lost"], c.lost);
    EXPECT_EQ(tick["log"][0][0], c.pushed - c.kept);
    EXPECT_EQ(tick["log"][c.kept - 1][0], c.pushed - 1);
    // Drained: the next tick starts afresh.
    const auto next = parse(buildTick(engine));
    EXPECT_TRUE(next["log"].empty());
    EXPECT_EQ(next["lost"], 0);
  }
}

TEST_F(TickTest, LogEntryCarriesTimeIdKindAndItsWords) {
  MonitorEntry one;
  one.timeUs = 5234567;
  one.id = 1;
  one.kind = 0;
  one.words[0] = 546323556;
  one.count = 1;
  MonitorEntry sysex;
  sysex.timeUs = 7;
  sysex.id = -2;
  sysex.kind = static_cast<std::uint8_t>(MonitorKind::Sent);
  sysex.words[0] = 0x30160001;
  sysex.words[1] = 0x02030405;
  sysex.count = 2;
  MonitorEntry extremes;
  extremes.timeUs = UINT64_MAX;
  extremes.id = INT32_MIN;
  extremes.kind = static_cast<std::uint8_t>(MonitorKind::Watched);
  extremes.words[0] = 0;
  extremes.words[1] = 9;
  extremes.words[2] = 10;
  extremes.words[3] = UINT32_MAX;
  extremes.count = 4;
  engine.monitor.push(one);
  engine.monitor.push(sysex);
  engine.monitor.push(extremes);
  const std::u16string tick = buildTick(engine);
  EXPECT_NE(tick.find(u"\"log\":[[5234567,1,0,546323556],[7,-2,4,806748161,33752069],"
                      u"[18446744073709551615,-2147483648,3,0,9,10,4294967295]]"),
            std::u16string::npos)
      << utf16ToUtf8(tick);
}

TEST_F(TickTest, DevicesInTableOrder) {
  auto device = [&](std::int32_t id, std::u16string name, bool present, bool watching, std::uint64_t msgs,
                    double rate) {
    auto d = std::make_shared<Engine::Device>();
    d->id = id;
    d->name = std::move(name);
    d->present = present;
    d->watching = watching;
    d->msgs = msgs;
    d->rate = rate;
    d->windowStart = platform::tickMs();  // within its window: no decay yet
    std::lock_guard lock(engine.tableLock);
    engine.devices.push_back(d);
  };
  device(1000, u"Key\"board", true, false, 0, 12.34);
  device(1001, u"Pads", false, true, 42, 0.04);
  const std::u16string tick = buildTick(engine);
  EXPECT_NE(tick.find(u"\"devices\":[{\"id\":1000,\"name\":\"Key\\\"board\",\"transport\":\"MIDI 1.0\","
                      u"\"watch\":false,\"present\":true,\"msgs\":0,\"rate\":12.3},{\"id\":1001,\"name\":\"Pads\","
                      u"\"transport\":\"MIDI 1.0\",\"watch\":true,\"present\":false,\"msgs\":42,\"rate\":0.0}],"
                      u"\"notices\":[],"),
            std::u16string::npos)
      << utf16ToUtf8(tick);
  std::lock_guard lock(engine.tableLock);
  engine.devices.clear();
}

TEST_F(TickTest, RestartAndRunningFlagsAreRead) {
  restartInProgress = true;
  built.start();
  const auto tick = parse(buildTick(engine));
  restartInProgress = false;
  built.stop();
  EXPECT_EQ(tick["health"]["restarting"], true);
  EXPECT_EQ(tick["running"], true);
}

TEST_F(TickTest, APortWithNetworkSettingsShowsItsSessionAndParticipants) {
  sim::ScopedSimNetwork net;
  // The session goes before the network in memory does, however the test ends.
  struct StopFirst {
    Engine& engine;
    ~StopFirst() { engine.stopNetwork(); }
  } stopFirst{engine};
  const std::int32_t plain = addPort(u"Plain");
  const std::int32_t id = addPort(u"Net");
  network::NetworkConfig config;
  config.on = true;
  config.allow = {u"10.0.0.2"};
  std::u16string err;
  ASSERT_TRUE(engine.setNetwork(id, config, err)) << utf16ToUtf8(err);
  network::SessionCommand in;
  in.kind = network::CommandKind::Invitation;
  in.token = 9;
  in.ssrc = 10;
  in.name = "Mac \"Studio\"";
  net.network.inject({0x0A000002, 5008}, {0x7F000001, 5004}, network::writeSessionCommand(in));
  const std::u16string participant = u"\"participants\":[{\"id\":";
  std::u16string tick;
  for (int i = 0; i < 2000 && tick.find(participant) == std::u16string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    tick = buildTick(engine);
  }
  const auto ports = parse(tick)["ports"];
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_FALSE(ports[0].contains("net")) << "a port that never used the network reads as before";
  EXPECT_EQ(ports[0]["id"], plain);
  const auto netObject = ports[1]["net"];
  EXPECT_EQ(netObject["on"], true);
  EXPECT_EQ(netObject["name"], "");
  EXPECT_EQ(netObject["port"], 5004);
  EXPECT_EQ(netObject["allow"], nlohmann::json::array({"10.0.0.2"}));
  EXPECT_EQ(netObject["listening"], true);
  EXPECT_EQ(netObject["using"], 5004);
  EXPECT_EQ(netObject["err"], "");
  ASSERT_EQ(netObject["participants"].size(), 1u);
  const auto p = netObject["participants"][0];
  EXPECT_EQ(p["name"], "Mac \"Studio\"");
  EXPECT_EQ(p["addr"], "10.0.0.2:5008");
  EXPECT_EQ(p["out"], false);
  EXPECT_EQ(p["state"], "inviting");
  EXPECT_EQ(p["lat"], -1.0);
  EXPECT_NE(tick.find(u",\"net\":{\"on\":true,\"name\":\"\",\"port\":5004,\"bind\":[],\"allowLocal\":false,"
                      u"\"allow\":[\"10.0.0.2\"],\"connect\":[],\"listening\":true,\"using\":5004,\"err\":\"\","
                      u"\"malformed\":0,\"refused\":0,\"dropped\":0,\"participants\":[{\"id\":"),
            std::u16string::npos)
      << "the members in their order";
}

}  // namespace
}  // namespace korvel
