/*
 * Runs the whole engine over VdPortEngine and the simulated library, to see a refused create end
 * as the port's error text and a delivered message travel through the engine and back out by the
 * same port. ScopedPortEngine must select the engine before startEngine() so that the ports are
 * created through it.
 */
#include <gtest/gtest.h>

#include "engine/engine_fixture.h"
#include "portengines/vd/vd_library.h"
#include "portengines/vd/vd_port_engine.h"
#include "sim/sim_vd_library.h"

namespace korvel {
namespace {

class VdEngineInCore : public EngineTest {};

TEST_F(VdEngineInCore, RetryErrorReachesThePortAndTrafficRunsThroughTheLibrary) {
  sim::SimVdLibrary sim;
  vd::VdLibrary library;
  ASSERT_TRUE(library.load());
  vd::VdPortEngine vdEngine(library);
  ScopedPortEngine selected(PortEngineKind::VdVirtualMidi, vdEngine);
  ASSERT_TRUE(engine->startEngine());

  sim.queueCreateErrors({56, 68});
  std::u16string err;
  const auto refused = engine->addPort(u"Keys 1", err, true, 0);
  EXPECT_EQ(err, u"All 64 ports are in use. Delete one first.");
  EXPECT_FALSE(live(refused));

  const auto id = add(u"Loop");
  ASSERT_TRUE(live(id));
  const PortHandle handle = engine->findPort(id)->handle;
  const auto creates = sim.creates();
  // The refused port made two calls, answered 56 and 68, and "Loop" made the third. That one has
  // flags 15 again, so an earlier retry does not lower the flags of later ports.
  ASSERT_EQ(creates.size(), 3u);
  EXPECT_EQ(creates[2].flags, 15u);
  EXPECT_EQ(creates[2].maxSysex, 65535u);

  // A note written into the port comes out of its other side.
  sim.deliver(handle, {0x90, 0x40, 0x7F});
  ASSERT_EQ(sim.port(handle)->sent.size(), 1u);
  EXPECT_EQ(sim.port(handle)->sent[0], (std::vector<std::uint8_t>{0x90, 0x40, 0x7F}));

  // Stopped here, while the library is still the selected engine.
  engine->stopEngine();
  EXPECT_EQ(sim.closes(), 1);
  EXPECT_TRUE(sim.port(handle)->closed);
}

}  // namespace
}  // namespace korvel
