// A port's network session inside a running engine, on the network in
// memory: the session follows the port's settings, a program's message
// reaches the participants, and theirs runs through the port like a
// program's, logged as network in and never sent back to where it came from.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "network/session.h"
#include "sim/engine_builder.h"
#include "sim/sim_network.h"
#include "traffic/message_path.h"
#include "traffic/monitor_log.h"

namespace korvel {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kHere = 0x0A000001;
constexpr std::uint32_t kPeer1 = 0x0A000002;
constexpr std::uint32_t kPeer2 = 0x0A000003;

// Tries the condition every 2 ms for up to ten seconds of real time. The condition may do work as
// well as look: those on a Remote pump its session, and that is what moves the exchange along.
bool eventually(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A session on another machine, run by the test itself.
struct Remote {
  // The session keeps this as the context for deliver, so a Remote must stay where it was built
  // for as long as the session lives. It opens on the engine's clock, which gives both ends one
  // time base.
  Remote(Engine& engine, std::uint32_t address, std::uint16_t port)
      : engine(engine), session(settings(address, port), &Remote::deliver, this, address) {
    EXPECT_TRUE(session.open(engine.nowMicros()));
  }
  // port is the one to connect to at the tested end; the Remote itself listens on 5004 at its own
  // address.
  static network::SessionSettings settings(std::uint32_t address, std::uint16_t port) {
    network::SessionSettings s;
    s.name = u"Remote";
    s.port = 5004;
    s.bind = {address};
    s.connect = {{kHere, port}};
    return s;
  }
  // No lock guards received, so messages have to arrive on the same thread that reads it.
  static void deliver(void* context, std::uint32_t, const std::uint8_t* data, std::uint32_t length) {
    static_cast<Remote*>(context)->received.emplace_back(data, data + length);
  }
  void pump() { session.pump(engine.nowMicros()); }
  // Pumps before it looks, because nothing else drives this session; a loop that only read the
  // status would never see it change.
  bool connected() {
    pump();
    const auto list = session.status().participants;
    return list.size() == 1 && list[0].state == network::ParticipantState::Connected;
  }
  void send(const Bytes& m) {
    // push() only queues the message with its time; the pump after it sends it out.
    ASSERT_TRUE(session.outbox().push(m.data(), static_cast<std::uint32_t>(m.size()), engine.nowMicros(), 0));
    pump();
  }
  bool receivedCount(std::size_t n) {
    pump();
    return received.size() >= n;
  }

  Engine& engine;
  network::Session session;
  std::vector<Bytes> received;
};

// A running engine with one port, on a network with three addresses: one for the port's own
// session and two for the remote ends. The addresses are set before the engine starts.
class NetworkSessionsTest : public ::testing::Test {
 protected:
  NetworkSessionsTest() {
    net.network.addresses = {kHere, kPeer1, kPeer2};
    world.start();
    port = world.addPort(u"Loop A");
  }

  // The UDP port is left at its default, which the first test finds to be 5004.
  network::NetworkConfig listening() {
    network::NetworkConfig c;
    c.on = true;
    c.bind = {u"10.0.0.1"};
    c.allow = {u"10.0.0.2", u"10.0.0.3"};
    return c;
  }

  // The caller's string is written on success too, so it holds the text of this call and not of an
  // earlier one.
  bool set(const network::NetworkConfig& c, std::u16string* error = nullptr) {
    std::u16string err;
    const bool ok = world.engine.setNetwork(port->config.id, c, err);
    if (error != nullptr) *error = err;
    return ok;
  }

  // The lock covers only the copy of the pointer. The returned shared_ptr keeps the session object
  // alive for the caller even if the engine lets go of it meanwhile.
  std::shared_ptr<network::Session> session() {
    std::lock_guard lock(port->lock);
    return port->session;
  }

  // Reading empties the log, so each call gives only what was logged since the one before.
  std::vector<MonitorEntry> monitor() { return drainMonitor(world.engine).entries; }

  // Declared first and so destroyed last: the engine in world can still give back its sockets
  // while the network exists.
  sim::ScopedSimNetwork net;
  sim::EngineBuilder world;
  std::shared_ptr<Engine::Port> port;
};

TEST_F(NetworkSessionsTest, TheSessionRunsWhileThePortIsEnabledAndItsNetworkIsOn) {
  ASSERT_TRUE(set(listening()));
  ASSERT_TRUE(session());
  EXPECT_EQ(session()->status().port, 5004);
  // One bind address takes two sockets, so the count of 0 further down means that both were given
  // back.
  EXPECT_EQ(net.network.openSockets(), 2u);

  // setEnabled stores the switch and applyEnabled acts on it. The session has to go with the port
  // although its network setting is still on.
  world.engine.setEnabled(port->config.id, false);
  world.engine.applyEnabled(port->config.id);
  EXPECT_FALSE(session());
  EXPECT_EQ(net.network.openSockets(), 0u);
  world.engine.setEnabled(port->config.id, true);
  world.engine.applyEnabled(port->config.id);
  ASSERT_TRUE(session());

  network::NetworkConfig off = listening();
  off.on = false;
  ASSERT_TRUE(set(off));
  EXPECT_FALSE(session());
  EXPECT_EQ(port->config.network, off) << "the settings stay for the next time";

  ASSERT_TRUE(set(listening()));
  ASSERT_TRUE(world.engine.removePort(port->config.id));
  EXPECT_EQ(net.network.openSockets(), 0u);
}

TEST_F(NetworkSessionsTest, SettingsThatCannotBeUsedAreRefusedUnlessTheyComeFromTheFile) {
  network::NetworkConfig bad = listening();
  bad.allow = {u"10.0.0.256"};
  std::u16string error;
  EXPECT_FALSE(set(bad, &error));
  EXPECT_EQ(error, u"\u201C10.0.0.256\u201D isn't an IPv4 address such as 192.168.1.20.");
  // A refusal for the settings themselves leaves the former ones in place, here the default ones.
  EXPECT_EQ(port->config.network, network::NetworkConfig{});

  // The address fault is taken out first, so each step has a single fault and its text can be
  // matched exactly.
  bad.allow.clear();
  bad.port = 0;
  EXPECT_FALSE(set(bad, &error));
  EXPECT_EQ(error, u"Choose a UDP port from 1 to 65534.");

  bad.port = 5004;
  bad.bind = {u"10.9.9.9"};  // no such address here
  EXPECT_FALSE(set(bad, &error));
  EXPECT_EQ(error, u"This computer has no address 10.9.9.9 to listen on.");
  EXPECT_EQ(port->config.network, bad) << "usable settings are kept, session or not";
  EXPECT_FALSE(session());
  EXPECT_EQ(port->networkError, error);

  bad.bind = {u"nonsense"};
  // With the last argument true, as for settings from the file, even an address that cannot be
  // read is stored, and the reason stays in networkError.
  EXPECT_FALSE(world.engine.setNetwork(port->config.id, bad, error, true));
  EXPECT_EQ(port->config.network, bad);
  EXPECT_NE(port->networkError.find(u"nonsense"), std::u16string::npos);
}

TEST_F(NetworkSessionsTest, MessagesPassBetweenThePortAndItsParticipantsNeverBackToTheirSender) {
  ASSERT_TRUE(set(listening()));
  Remote one(world.engine, kPeer1, 5004), two(world.engine, kPeer2, 5004);
  // The && pumps the second end only once the first is connected; the repeated tries bring both
  // there.
  ASSERT_TRUE(eventually([&] { return one.connected() && two.connected(); }));
  (void)monitor();

  // A program's message goes out of the port and to both.
  const Bytes note = {0x90, 0x3C, 0x64};
  ASSERT_TRUE(world.portEngine.deliverNow(u"Loop A", note));
  ASSERT_TRUE(eventually([&] { return one.receivedCount(1) && two.receivedCount(1); }));
  EXPECT_EQ(one.received, std::vector<Bytes>{note});

  // One participant's message: out of the port, to the other, not back.
  const Bytes controller = {0xB0, 0x07, 0x40};
  one.send(controller);
  ASSERT_TRUE(eventually([&] { return two.receivedCount(2); }));
  EXPECT_EQ(two.received.back(), controller);
  EXPECT_TRUE(eventually([&] { return !world.portEngine.sentTo(u"Loop A").empty(); }));
  EXPECT_EQ(world.portEngine.sentTo(u"Loop A").back(), controller);
  // Both were sent to in the same pump: had it gone back, it would be here.
  one.pump();
  EXPECT_EQ(one.received.size(), 1u);
  EXPECT_EQ(port->msgs.load(), 2u) << "counted like a program's message";
  const auto entries = monitor();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].kind, static_cast<std::uint8_t>(MonitorKind::Passed));
  EXPECT_EQ(entries[1].kind, static_cast<std::uint8_t>(MonitorKind::NetworkIn));
  // The entry holds the message as a Universal MIDI Packet word: 0x20 is message type 2, a MIDI
  // 1.0 channel voice message, in group 0, followed by the bytes B0 07 40.
  EXPECT_EQ(entries[1].words[0], 0x20B00740u);

  // The port's filters apply to the network's messages too.
  world.engine.setFilters(port->config.id, Filters{false, false, false, 0xFFFE});
  // 0x90 is a note on the first channel, whose bit, the lowest, is clear in 0xFFFE, so the port
  // blocks it.
  one.send({0x90, 0x40, 0x10});
  ASSERT_TRUE(eventually([&] { return port->blocked.load() == 1; }));
  EXPECT_EQ(monitor().at(0).kind, static_cast<std::uint8_t>(MonitorKind::Blocked));
  // Pumped before the count is read, so a message wrongly passed on would have arrived by then.
  two.pump();
  EXPECT_EQ(two.received.size(), 2u);
}

}  // namespace
}  // namespace korvel
