// The JACK engine under the real engine core, against a JACK server of the
// test's own: a test client writes into Korvel's ports and reads what comes
// out of them.
#include "portengines/jack/jack_port_engine.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json_reader.h"
#include "base/notices.h"
#include "base/request_flags.h"
#include "engine/engine.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "portengines/port_engine.h"
#include "sim/jack_client.h"
#include "sim/jack_server.h"
#include "support/eventually.h"
#include "traffic/device_list.h"
#include "traffic/message_path.h"
#include "traffic/monitor_log.h"
#include "traffic/port_stats.h"
#include "traffic/tick_message.h"
#include "traffic/watched_inputs.h"

namespace korvel {
namespace {

using sim::JackClient;
using sim::JackServer;

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> bytesOf(const std::vector<JackClient::Event>& events) {
  std::vector<Bytes> out;
  for (const auto& e : events) out.push_back(e.bytes);
  return out;
}

Bytes sysex(std::size_t length) {
  Bytes m(length, 0);
  m.front() = 0xF0;
  for (std::size_t i = 1; i + 1 < length; ++i) m[i] = static_cast<std::uint8_t>(i & 0x7F);
  m.back() = 0xF7;
  return m;
}

using test::eventually;

class JackEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.started()) << "jackd did not start";
    ASSERT_TRUE(portEngine->probe());
    scope = std::make_unique<ScopedPortEngine>(PortEngineKind::Jack, *portEngine);
    engine = std::make_unique<Engine>();
    ASSERT_TRUE(engine->startEngine());
    client = std::make_unique<JackClient>();
    receiver = std::make_unique<JackClient>("korvel-receiver");
    ASSERT_TRUE(client->ok() && receiver->ok());
  }
  void TearDown() override {
    client.reset();
    receiver.reset();
    engine.reset();
    scope.reset();
    portEngine.reset();
  }

  std::int32_t add(const std::u16string& name) {
    std::u16string err;
    const std::int32_t id = engine->addPort(name, err, true, 0);
    EXPECT_EQ(err, u"");
    return id;
  }
  PortHandle handleOf(std::int32_t id) {
    auto port = engine->findPort(id);
    std::lock_guard guard(port->handleLock);
    return port->handle;
  }
  // One test client writes into the port, another reads what leaves it. A
  // single client doing both would close a loop in JACK's graph, and JACK
  // runs the two ends of a loop side by side, each reading the other's
  // buffers half written.
  void wire(std::int32_t id) {
    ASSERT_TRUE(client->connect(client->sendPort(), portEngine->inputPortName(handleOf(id))));
    ASSERT_TRUE(client->connect(portEngine->outputPortName(handleOf(id)), receiver->recvPort()));
    settle(id, {receiver.get()});
  }
  // JACK takes new connections into its running graph at a cycle boundary,
  // which on a busy machine can be some cycles after jack_connect returned.
  // Active sensing goes in until every listener heard it, then one tune
  // request: once every listener heard that too, each probe before it has
  // been counted and heard, and the probes are forgotten.
  void settle(std::int32_t id, std::initializer_list<JackClient*> listeners) {
    auto allHeard = [&](const Bytes& last) {
      for (JackClient* l : listeners) {
        const auto got = l->received();
        if (got.empty() || (!last.empty() && got.back().bytes != last)) return false;
      }
      return true;
    };
    for (const auto until = std::chrono::steady_clock::now() + 10s;
         !allHeard({}) && std::chrono::steady_clock::now() < until;) {
      client->send({0xFE});
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(allHeard({})) << "the connections never came into use";
    client->send({0xF6});
    ASSERT_TRUE(eventually([&] { return allHeard({0xF6}); }, 10s)) << "the last probe never came out";
    for (JackClient* l : listeners) l->clear();
    engine->resetStats(id);
    drainMonitor(*engine);
  }
  PortStats statsOf(std::int32_t id) {
    for (const auto& s : collectPortStats(*engine)) {
      if (s.config.id == id) return s;
    }
    ADD_FAILURE() << "no port " << id;
    return {};
  }
  std::vector<Bytes> passThrough(const std::vector<Bytes>& messages, std::size_t expected) {
    receiver->clear();
    for (const auto& m : messages) client->send(m);
    EXPECT_TRUE(client->waitForSent());
    receiver->waitForReceived(expected, 10s);
    // Anything beyond what was expected would arrive within a few cycles.
    std::this_thread::sleep_for(30ms);
    return bytesOf(receiver->received());
  }

  JackServer server;
  std::unique_ptr<jack::JackPortEngine> portEngine = std::make_unique<jack::JackPortEngine>(jack::jackLibrary());
  std::unique_ptr<ScopedPortEngine> scope;
  std::unique_ptr<Engine> engine;
  std::unique_ptr<JackClient> client;
  std::unique_ptr<JackClient> receiver;
};

TEST_F(JackEngine, MessagesPassUnchangedInOrderAndAreCountedAndLogged) {
  engine->putSettings(EngineSettings{true, 100000, true});  // the burst is faster than the default guard
  const auto a = add(u"Loop A");
  wire(a);

  const std::vector<Bytes> single = {{0x90, 0x3C, 0x64}, {0xB2, 0x07, 0x55}, {0xF8}, sysex(300)};
  std::vector<Bytes> burst;
  for (int i = 0; i < 1000; ++i) {
    switch (i % 4) {
      case 0: burst.push_back({0x91, static_cast<std::uint8_t>(i % 128), 0x40}); break;
      case 1: burst.push_back({0xC3, static_cast<std::uint8_t>(i % 128)}); break;
      case 2: burst.push_back({0xF8}); break;
      default: burst.push_back({0xE0, 0x00, static_cast<std::uint8_t>(i % 128)}); break;
    }
  }
  std::vector<Bytes> all = single;
  all.insert(all.end(), burst.begin(), burst.end());

  EXPECT_EQ(passThrough(single, single.size()), single);
  EXPECT_EQ(passThrough(burst, burst.size()), burst);
  // A message after the rate window closes measures it: over a thousand
  // messages within well under a second.
  std::this_thread::sleep_for(120ms);
  const std::vector<Bytes> last = {{0x80, 0x3C, 0x00}};
  EXPECT_EQ(passThrough(last, 1), last);
  all.push_back(last.front());

  std::uint64_t bytes = 0;
  for (const auto& m : all) bytes += m.size();
  // What the page gets.
  const auto tick = nlohmann::json::parse(utf16ToUtf8(buildTick(*engine)));
  ASSERT_EQ(tick["ports"].size(), 1u);
  const auto& port = tick["ports"][0];
  EXPECT_EQ(port["live"], true);
  EXPECT_EQ(port["msgs"], all.size());
  EXPECT_EQ(port["bytes"], bytes);
  EXPECT_EQ(port["blocked"], 0);
  EXPECT_EQ(port["dropped"], 0);
  EXPECT_EQ(port["notes"], 1 + 250);
  EXPECT_GT(port["lat"].get<double>(), 0.0);
  EXPECT_GE(port["latMax"].get<double>(), port["lat"].get<double>());
  EXPECT_GT(port["peak"].get<double>(), 1000.0);
  EXPECT_GT(port["rate"].get<double>(), 0.0);

  // One Passed entry [time, id, kind, words...] per message, the 300-byte
  // one in 50 packets of six, in the order sent.
  EXPECT_EQ(tick["lost"], 0);
  const auto& log = tick["log"];
  ASSERT_EQ(log.size(), all.size() - 1 + 50);
  for (const auto& e : log) {
    EXPECT_EQ(e[1], a);
    EXPECT_EQ(e[2], static_cast<int>(MonitorKind::Passed));
  }
  EXPECT_EQ(log[0][3], 0x20903C64u);
  EXPECT_EQ(log[1][3], 0x20B20755u);
  EXPECT_EQ(log[2][3], 0x10F80000u);
  EXPECT_EQ(log[log.size() - 1][3], 0x20803C00u);
}

struct FilterCase {
  const char* what;
  Filters filters;
  std::vector<Bytes> passing;
};

TEST_F(JackEngine, EachFilterRemovesExactlyItsMessages) {
  const auto a = add(u"Filtered");
  wire(a);
  const std::vector<Bytes> mix = {{0x90, 0x3C, 0x64}, {0x95, 0x3C, 0x64}, {0xF8}, {0xFA}, {0xF9}, {0xFE},
                                  sysex(8),           {0xF2, 0x01, 0x02}};
  auto without = [&](std::initializer_list<std::size_t> removed) {
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < mix.size(); ++i) {
      if (std::find(removed.begin(), removed.end(), i) == removed.end()) out.push_back(mix[i]);
    }
    return out;
  };
  const FilterCase cases[] = {
      {"none", Filters{}, mix},
      {"clock", Filters{true, false, false, 0xFFFF}, without({2, 3})},
      {"sense", Filters{false, true, false, 0xFFFF}, without({5})},
      {"sysex", Filters{false, false, true, 0xFFFF}, without({6})},
      {"channel 1 only", Filters{false, false, false, 0x0001}, without({1})},
      {"no channel", Filters{false, false, false, 0x0000}, without({0, 1})},
  };
  std::uint64_t blocked = 0;
  for (const auto& c : cases) {
    engine->setFilters(a, c.filters);
    EXPECT_EQ(passThrough(mix, c.passing.size()), c.passing) << c.what;
    blocked += mix.size() - c.passing.size();
  }
  EXPECT_EQ(statsOf(a).blocked, blocked);
}

TEST_F(JackEngine, AJoinCopiesAndAPortSwitchedOffPassesNothing) {
  const auto a = add(u"Source");
  const auto b = add(u"Joined");
  wire(a);
  JackClient listener("korvel-listener");
  ASSERT_TRUE(listener.ok());
  ASSERT_TRUE(listener.connect(portEngine->outputPortName(handleOf(b)), listener.recvPort()));
  engine->setJoin(a, b, true);
  settle(a, {receiver.get(), &listener});

  const std::vector<Bytes> notes = {{0x90, 0x40, 0x7F}, {0x80, 0x40, 0x00}};
  EXPECT_EQ(passThrough(notes, 2), notes);
  ASSERT_TRUE(listener.waitForReceived(2));
  EXPECT_EQ(bytesOf(listener.received()), notes);
  EXPECT_EQ(statsOf(b).msgs, 0u);  // a copy is not traffic of the joined port

  engine->setEnabled(a, false);
  engine->applyEnabled(a);
  EXPECT_FALSE(statsOf(a).live);
  EXPECT_TRUE(passThrough(notes, 0).empty());
  EXPECT_EQ(listener.received().size(), 2u);
}

TEST_F(JackEngine, RenameKeepsTheConnectionsUnderTheNewName) {
  const auto a = add(u"Before");
  wire(a);
  const PortHandle handle = handleOf(a);
  std::u16string err;
  ASSERT_TRUE(engine->renamePort(a, u"After", err)) << std::string(err.begin(), err.end());
  EXPECT_EQ(handleOf(a), handle);
  EXPECT_EQ(portEngine->inputPortName(handle), "Korvel:After");
  EXPECT_EQ(portEngine->outputPortName(handle), "Korvel:After out");
  const std::vector<Bytes> cc = {{0xB0, 0x01, 0x02}};
  EXPECT_EQ(passThrough(cc, 1), cc);
}

std::u16string takenText(std::u16string_view name) {
  return u"Another program already has a MIDI port called \"" + std::u16string(name) +
         u"\". Is loopMIDI still running?";
}

TEST_F(JackEngine, NamesAlreadyTakenInTheClientAreRefused) {
  add(u"Loop");
  std::u16string err;
  EXPECT_NE(engine->addPort(u"Loop out", err, true, 0), 0);
  EXPECT_EQ(err, takenText(u"Loop out"));
}

// JACK itself renames onto a name another port has; the rename is refused
// as the add is, and the port stays open under its name.
TEST_F(JackEngine, ARenameOntoANameTakenInTheClientIsRefusedAndChangesNothing) {
  const struct {
    const char* what;
    std::u16string other;
    std::u16string newName;
  } cases[] = {
      {"the new input is another port's output", u"Early 2", u"Early 2 out"},
      {"the new output is another port's input", u"Pad out", u"Pad"},
  };
  for (const auto& c : cases) {
    const auto other = add(c.other);
    const auto renamed = add(u"Late");
    const PortHandle handle = handleOf(renamed);
    std::u16string err;
    EXPECT_FALSE(engine->renamePort(renamed, c.newName, err)) << c.what;
    EXPECT_EQ(err, takenText(c.newName)) << c.what;
    EXPECT_EQ(handleOf(renamed), handle) << c.what;
    EXPECT_EQ(portEngine->inputPortName(handle), "Korvel:Late") << c.what;
    EXPECT_TRUE(statsOf(renamed).live) << c.what;
    EXPECT_EQ(statsOf(renamed).config.name, u"Late") << c.what;
    engine->removePort(renamed);
    engine->removePort(other);
  }
  // A port's own output name is no other port's.
  const auto solo = add(u"Solo");
  std::u16string err;
  ASSERT_TRUE(engine->renamePort(solo, u"Solo out", err)) << utf16ToUtf8(err);
  EXPECT_EQ(portEngine->inputPortName(handleOf(solo)), "Korvel:Solo out");
  EXPECT_EQ(portEngine->outputPortName(handleOf(solo)), "Korvel:Solo out out");
}

// JACK hands a reader what an output buffer holds, cycle after cycle, until
// its writer empties it: a port taken away under traffic must not leave its
// last cycle's messages for the cycles before it is gone.
TEST_F(JackEngine, APortTakenAwayUnderTrafficSendsNoMessageTwice) {
  const struct {
    const char* what;
    std::u16string name;
    void (*takeAway)(Engine&, std::int32_t);
  } cases[] = {
      {"removed", u"Removed", [](Engine& e, std::int32_t id) { e.removePort(id); }},
      {"switched off", u"Switched off",
       [](Engine& e, std::int32_t id) {
         e.setEnabled(id, false);
         e.applyEnabled(id);
       }},
  };
  // A second port into the same reader: a tune request through it, once
  // the port under test is gone, marks the cycle by which any repeat would
  // have come.
  JackClient witness("korvel-witness");
  ASSERT_TRUE(witness.ok());
  const auto w = add(u"Witness");
  ASSERT_TRUE(witness.connect(witness.sendPort(), portEngine->inputPortName(handleOf(w))));
  ASSERT_TRUE(witness.connect(portEngine->outputPortName(handleOf(w)), receiver->recvPort()));
  auto heard = [&](std::uint8_t status) {
    for (const auto& e : receiver->received()) {
      if (e.bytes == Bytes{status}) return true;
    }
    return false;
  };
  ASSERT_TRUE(eventually(
      [&] {
        witness.send({0xFE});
        std::this_thread::sleep_for(10ms);
        return heard(0xFE);
      },
      10s));
  receiver->clear();
  for (const auto& c : cases) {
    const auto id = add(c.name);
    wire(id);
    std::atomic<bool> playing{true};
    std::thread player([&] {
      for (int n = 0; playing.load(); ++n) {
        client->send({0xB0, static_cast<std::uint8_t>(n & 0x7F), static_cast<std::uint8_t>((n >> 7) & 0x7F)});
        std::this_thread::sleep_for(1ms);
      }
    });
    ASSERT_TRUE(receiver->waitForReceived(50)) << c.what;
    c.takeAway(*engine, id);
    witness.send({0xF6});
    EXPECT_TRUE(eventually([&] { return heard(0xF6); }, 10s)) << c.what;
    playing.store(false);
    player.join();
    std::set<int> seen;
    for (const auto& e : receiver->received()) {
      if (e.bytes.size() != 3) continue;  // the witness's
      EXPECT_TRUE(seen.insert(e.bytes[1] | e.bytes[2] << 7).second)
          << c.what << ": message " << (e.bytes[1] | e.bytes[2] << 7) << " came twice";
    }
    EXPECT_GE(seen.size(), 50u) << c.what;
    receiver->clear();
  }
}

// What other programs write is read as a MIDI cable's bytes are: several
// messages in one event (running status too), real-time bytes amid one.
TEST_F(JackEngine, EventsHoldingSeveralMessagesPassAsTheirMessages) {
  const auto a = add(u"Streams");
  wire(a);
  const struct {
    const char* what;
    Bytes event;
    std::vector<Bytes> passed;
    std::uint64_t dropped;
  } cases[] = {
      {"running status", {0x90, 0x3C, 0x64, 0x3E, 0x64}, {{0x90, 0x3C, 0x64}, {0x90, 0x3E, 0x64}}, 0},
      {"three controllers",
       {0xB0, 0x07, 0x64, 0x0A, 0x40, 0x0B, 0x7F},
       {{0xB0, 0x07, 0x64}, {0xB0, 0x0A, 0x40}, {0xB0, 0x0B, 0x7F}},
       0},
      {"clock amid a note", {0x90, 0xF8, 0x3C, 0x64}, {{0xF8}, {0x90, 0x3C, 0x64}}, 0},
      {"a note cut short", {0x90, 0x3C}, {}, 1},
  };
  std::uint64_t dropped = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(passThrough({c.event}, c.passed.size()), c.passed) << c.what;
    dropped += c.dropped;
    EXPECT_EQ(statsOf(a).dropped, dropped) << c.what;
  }
}

TEST_F(JackEngine, SendsFromOtherThreadsGoOutInTheNextCycle) {
  const auto a = add(u"Sent to");
  wire(a);
  receiver->clear();
  const std::uint32_t note = 0x20903C64;
  ASSERT_TRUE(sendWords(*engine, a, &note, 1));
  const std::uint32_t sx[2] = {0x30030102, 0x03000000};
  ASSERT_TRUE(sendWords(*engine, a, sx, 2));
  ASSERT_TRUE(receiver->waitForReceived(2));
  EXPECT_EQ(bytesOf(receiver->received()), (std::vector<Bytes>{{0x90, 0x3C, 0x64}, {0xF0, 0x01, 0x02, 0x03, 0xF7}}));
}

TEST_F(JackEngine, TheFloodGuardTripsAndTheQuietPortReturns) {
  engine->putSettings(EngineSettings{true, 200, true});
  const auto a = add(u"Flood");
  wire(a);
  // 2000 messages a second for 600 ms.
  for (int i = 0; i < 60; ++i) {
    for (int k = 0; k < 20; ++k) client->send({0x90, 0x30, 0x40});
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(client->waitForSent());
  std::this_thread::sleep_for(30ms);
  PortStats s = statsOf(a);
  EXPECT_TRUE(s.flooded);
  EXPECT_GT(s.dropped, 0u);
  EXPECT_LT(receiver->received().size(), 1200u);

  EXPECT_TRUE(eventually([&] { return !statsOf(a).flooded; }, 3s));
  const std::vector<Bytes> after = {{0x90, 0x31, 0x40}};
  EXPECT_EQ(passThrough(after, 1), after);
}

TEST_F(JackEngine, AKilledServerLosesEveryPortAndANewOneBringsThemBack) {
  const auto a = add(u"Kept A");
  const auto b = add(u"Kept B");
  client.reset();
  receiver.reset();
  server.kill();

  EXPECT_TRUE(eventually([&] { return engine->findPort(a)->lost.load() && engine->findPort(b)->lost.load(); }));
  EXPECT_TRUE(engine->reopenPending.load());
  // The timer's reopen job, while no server answers: closed, and still waiting.
  EXPECT_TRUE(engine->reopenLost());
  EXPECT_FALSE(statsOf(a).live);
  EXPECT_FALSE(statsOf(b).live);
  EXPECT_TRUE(engine->reopenPending.load());
  EXPECT_FALSE(engine->reopenLost());

  ASSERT_TRUE(server.start());
  EXPECT_TRUE(eventually([&] {
    if (engine->reopenPending.load()) engine->reopenLost();
    return statsOf(a).live && statsOf(b).live;
  }));
  EXPECT_FALSE(engine->reopenPending.load());

  client = std::make_unique<JackClient>();
  receiver = std::make_unique<JackClient>("korvel-receiver");
  ASSERT_TRUE(client->ok() && receiver->ok());
  wire(b);
  const std::vector<Bytes> note = {{0x90, 0x3C, 0x01}};
  EXPECT_EQ(passThrough(note, 1), note);
}

TEST_F(JackEngine, WithoutAutomaticReopenALostPortIsTriedOnceAndSaysWhy) {
  engine->putSettings(EngineSettings{true, 5000, false});
  const auto a = add(u"Once");
  client.reset();
  receiver.reset();
  server.kill();
  ASSERT_TRUE(eventually([&] { return engine->findPort(a)->lost.load(); }));
  EXPECT_TRUE(engine->reopenLost());
  EXPECT_FALSE(statsOf(a).live);
  EXPECT_EQ(statsOf(a).error, u"No JACK server is running. Start JACK or PipeWire.");
  EXPECT_FALSE(engine->reopenPending.load());
}

TEST_F(JackEngine, APortAddedWhileNoServerRunsSaysSoAndComesBackWithTheOthers) {
  const auto before = add(u"Before");
  client.reset();
  receiver.reset();
  server.kill();
  EXPECT_TRUE(eventually([&] { return !portEngine->serving(); }));
  std::u16string err;
  const auto during = engine->addPort(u"Too early", err, true, 0);
  EXPECT_NE(during, 0);
  EXPECT_EQ(err, u"No JACK server is running. Start JACK or PipeWire.");

  ASSERT_TRUE(server.start());
  EXPECT_TRUE(eventually([&] {
    if (engine->reopenPending.load()) engine->reopenLost();
    return statsOf(before).live && statsOf(during).live;
  }));
  EXPECT_EQ(statsOf(during).error, u"");
}

// The port engine's state as the page and the status file get it: a server
// lost after the start looks like a start without one, with the reason,
// and each change is one notice.
TEST_F(JackEngine, AServerLostAndBackIsToldOnceEachWay) {
  const struct {
    bool autoReopen;
    std::u16string stopped;
    std::u16string back;
  } cases[] = {
      {true, u"The JACK server stopped. Korvel's ports come back when it runs again.",
       u"The JACK server is running again. Korvel's ports are back."},
      {false, u"The JACK server stopped.", u"The JACK server is running again."},
  };
  auto noticesNow = [] {
    std::vector<std::pair<std::u16string, std::u16string>> out;
    for (const auto& n : notices().drain()) {
      const auto o = json::parseObject(n);
      out.emplace_back(jsonString(*o, "kind"), jsonString(*o, "text"));
    }
    return out;
  };
  client.reset();
  receiver.reset();
  for (const auto& c : cases) {
    engine->putSettings(EngineSettings{true, 5000, c.autoReopen});
    const auto a = add(c.autoReopen ? u"Comes back" : u"Stays closed");
    (void)noticesNow();
    server.kill();
    // What the timer does each tick: the reopen job while ports are lost.
    auto timerTick = [&] {
      if (engine->reopenPending.load()) engine->reopenLost();
      engine->followPortEngine();
    };
    ASSERT_TRUE(eventually([&] {
      timerTick();
      return !engine->state().running && !engine->findPort(a)->live.load();
    }));
    EXPECT_EQ(engine->state().error, c.stopped);
    timerTick();
    using Notices = std::vector<std::pair<std::u16string, std::u16string>>;
    EXPECT_EQ(noticesNow(), (Notices{{u"error", c.stopped}}));
    const auto tick = nlohmann::json::parse(utf16ToUtf8(buildTick(*engine)));
    EXPECT_EQ(tick["running"], false);
    EXPECT_EQ(tick["error"], utf16ToUtf8(c.stopped));

    ASSERT_TRUE(server.start());
    EXPECT_TRUE(eventually([&] {
      timerTick();
      return engine->state().running;
    }));
    EXPECT_EQ(statsOf(a).live, c.autoReopen);
    timerTick();
    EXPECT_EQ(noticesNow(), (Notices{{u"info", c.back}}));
    engine->removePort(a);
  }
}

// A stopped engine leaves no client behind: a server waits on the client of
// a process that ended with it open, and keeps its name taken meanwhile. A
// second client then gets the plain name, and the first comes back on the
// next port.
TEST_F(JackEngine, AStopLetsTheClientGoAndTheNextPortTakesItUpAgain) {
  const auto a = add(u"Loop A");
  EXPECT_EQ(portEngine->inputPortName(handleOf(a)), "Korvel:Loop A");
  engine->stopEngine();
  EXPECT_FALSE(portEngine->serving());
  std::this_thread::sleep_for(600ms);  // longer than the watch's round
  EXPECT_FALSE(portEngine->serving()) << "the watch opened a client again";

  jack::JackPortEngine second(jack::jackLibrary());
  ASSERT_TRUE(second.probe());
  const PortHandle other = second.create(u"Other", &receiveCallback, nullptr, kMaxSysex);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(second.inputPortName(other), "Korvel:Other");
  second.close(other);
  second.release();

  ASSERT_TRUE(engine->startEngine());
  ASSERT_TRUE(eventually([&] { return engine->findPort(a) && handleOf(a) != nullptr; }));
  EXPECT_EQ(portEngine->inputPortName(handleOf(a)), "Korvel:Loop A");
  EXPECT_TRUE(portEngine->serving());
}

TEST_F(JackEngine, TheTickTellsTheServerItsRateBufferAndXruns) {
  const auto tick = nlohmann::json::parse(utf16ToUtf8(buildTick(*engine)));
  const auto& e = tick["engine"];
  EXPECT_EQ(e["name"], "JACK");
  EXPECT_EQ(e["server"], server.name());
  EXPECT_EQ(e["client"], "Korvel");
  EXPECT_EQ(e["sampleRate"], JackServer::kSampleRate);
  EXPECT_EQ(e["bufferFrames"], JackServer::kPeriod);
  EXPECT_EQ(e["bufferMs"], 2.7);
  EXPECT_TRUE(e["xruns"].is_number_unsigned());
}

// A test client's physical output stands for a keyboard behind the ALSA
// bridge.
class JackInputs : public JackEngine {
 protected:
  std::unique_ptr<JackClient> plugIn() {
    rescanRequested.store(false);
    auto keyboard = std::make_unique<JackClient>("korvel-keys", 1, true);
    EXPECT_TRUE(keyboard->ok());
    // The registration alone asks for the rescan.
    EXPECT_TRUE(eventually([] { return rescanRequested.load(); }));
    rescanDevices(*engine);
    return keyboard;
  }
  std::optional<DeviceStats> keys() {
    for (const auto& d : collectDeviceStats(*engine)) {
      if (d.name == u"korvel-keys:send") return d;
    }
    return std::nullopt;
  }
  // Sends active sensing until the watch counts it (its connection is in
  // JACK's running graph), then a tune request: once that is logged, every
  // probe before it was, and what they left is forgotten.
  std::uint64_t settleWatch(JackClient& keyboard) {
    EXPECT_TRUE(eventually(
        [&] {
          keyboard.send({0xFE});
          std::this_thread::sleep_for(10ms);
          return keys() && keys()->msgs > 0;
        },
        10s));
    keyboard.send({0xF6});
    EXPECT_TRUE(eventually(
        [&] {
          for (const auto& e : drainMonitor(*engine).entries) {
            if (e.words[0] == 0x10F60000) return true;
          }
          return false;
        },
        10s));
    return keys() ? keys()->msgs : 0;
  }
};

TEST_F(JackInputs, APhysicalOutputIsAnInputThatIsWatchedNeverRouted) {
  const auto a = add(u"Loop");
  wire(a);
  auto keyboard = plugIn();
  const auto devices = collectDeviceStats(*engine);
  // Only the physical MIDI output: not Korvel's ports, not the test's others.
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].name, u"korvel-keys:send");
  EXPECT_EQ(devices[0].transport, u"JACK");
  EXPECT_TRUE(devices[0].present);
  EXPECT_FALSE(devices[0].watch);

  const std::int32_t id = devices[0].id;
  ASSERT_TRUE(watchDevice(*engine, id, true));
  EXPECT_EQ(engine->watchedInputNames(), std::vector<std::u16string>{u"korvel-keys:send"});
  const std::uint64_t base = settleWatch(*keyboard);
  for (const Bytes& m : std::vector<Bytes>{{0x90, 0x3C, 0x64}, {0xB0, 0x07, 0x64, 0x0A, 0x40}}) keyboard->send(m);
  ASSERT_TRUE(eventually([&] { return keys()->msgs == base + 3; }));
  std::vector<std::uint32_t> words;
  for (const auto& e : drainMonitor(*engine).entries) {
    EXPECT_EQ(e.id, id);
    EXPECT_EQ(e.kind, static_cast<std::uint8_t>(MonitorKind::Watched));
    words.push_back(e.words[0]);
  }
  EXPECT_EQ(words, (std::vector<std::uint32_t>{0x20903C64, 0x20B00764, 0x20B00A40}));
  EXPECT_EQ(statsOf(a).msgs, 0u);
  EXPECT_TRUE(receiver->received().empty());

  // Unplugged: listed as not present, still watched, until it comes back
  // and counts again with no new watch.
  keyboard.reset();
  ASSERT_TRUE(eventually([&] {
    rescanDevices(*engine);
    return !keys()->present;
  }));
  EXPECT_TRUE(keys()->watch);
  keyboard = plugIn();
  EXPECT_EQ(keys()->id, id);
  EXPECT_TRUE(keys()->present);
  settleWatch(*keyboard);

  ASSERT_TRUE(watchDevice(*engine, id, false));
  EXPECT_TRUE(engine->watchedInputNames().empty());
  keyboard.reset();
  ASSERT_TRUE(eventually([&] {
    rescanDevices(*engine);
    return !keys();
  }));
}

TEST_F(JackInputs, AWatchComesBackAfterAServerRestart) {
  const auto a = add(u"Kept");
  auto keyboard = plugIn();
  ASSERT_TRUE(keys());
  ASSERT_TRUE(watchDevice(*engine, keys()->id, true));
  keyboard.reset();
  client.reset();
  receiver.reset();
  server.kill();
  // The reopen's close waits for the engine to have let its dead client go:
  // the test's own calls into the library (the new server's probe) must
  // not meet that close.
  ASSERT_TRUE(eventually([&] { return engine->findPort(a)->lost.load(); }));
  engine->reopenLost();
  rescanDevices(*engine);
  EXPECT_FALSE(keys()->present);
  EXPECT_TRUE(keys()->watch);

  ASSERT_TRUE(server.start());
  ASSERT_TRUE(eventually([&] { return portEngine->serving(); }));
  keyboard = plugIn();
  EXPECT_TRUE(keys()->present);
  EXPECT_GT(settleWatch(*keyboard), 0u);
}

// A watch stored in the settings is taken up once its input is listed.
TEST_F(JackInputs, AStoredWatchIsTakenUpWhenItsInputIsListed) {
  engine->setWatchedInputNames({u"korvel-keys:send"});
  auto keyboard = plugIn();
  ASSERT_TRUE(keys());
  EXPECT_TRUE(keys()->watch);
  EXPECT_GT(settleWatch(*keyboard), 0u);
}

TEST(JackEngineAbsent, WithoutAServerTheProbeFailsAndCreatesSayWhy) {
  ::setenv("JACK_DEFAULT_SERVER", "korvel-test-nobody-here", 1);
  jack::JackPortEngine engine(jack::jackLibrary());
  EXPECT_FALSE(engine.probe());
  EXPECT_FALSE(engine.serving());
  platform::setLastError(0);
  EXPECT_EQ(engine.create(u"X", &receiveCallback, nullptr, kMaxSysex), nullptr);
  EXPECT_EQ(platform::lastError(), platform::kErrorServiceNotActive);
  EXPECT_FALSE(engine.send(nullptr, nullptr, 0));
  engine.close(nullptr);
  ::unsetenv("JACK_DEFAULT_SERVER");
}

}  // namespace
}  // namespace korvel
