// A port with a network session gets messages from two threads at once:
// the port engine's delivery and the session's. Every one of them counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "sim/engine_builder.h"
#include "sim/sim_network.h"
#include "traffic/message_path.h"

namespace korvel {
namespace {

TEST(NetworkSessionsConcurrency, MessagesFromTheNetworkAndFromProgramsAreAllCounted) {
  sim::ScopedSimNetwork net;
  net.network.addresses = {0x0A000001};
  sim::EngineBuilder world;
  world.start();
  const auto port = world.addPort(u"Loop A");
  network::NetworkConfig config;
  config.on = true;
  config.bind = {u"10.0.0.1"};
  std::u16string error;
  ASSERT_TRUE(world.engine.setNetwork(port->config.id, config, error)) << std::string(error.begin(), error.end());
  PortLink* netLink = nullptr;
  {
    std::lock_guard guard(port->handleLock);
    netLink = port->netLink.get();
  }
  ASSERT_NE(netLink, nullptr);

  constexpr int kEach = 20000;
  const std::vector<std::uint8_t> note = {0x90, 0x3C, 0x64};
  std::thread program([&] {
    for (int i = 0; i < kEach; ++i) world.portEngine.deliverNow(u"Loop A", note);
  });
  std::thread network([&] {
    for (int i = 0; i < kEach; ++i) networkReceiveCallback(netLink, 1, note.data(), 3);
  });
  program.join();
  network.join();

  EXPECT_EQ(port->msgs.load(), 2u * kEach);
  EXPECT_EQ(port->bytes.load(), 6u * kEach);
  EXPECT_EQ(port->notes.load(), 2u * kEach);
  // Each one either went out, timed, or was dropped by the rate guard.
  EXPECT_EQ(port->latCount.load() + port->dropped.load(), 2u * kEach);
}

}  // namespace
}  // namespace korvel
