/*
 * Probes the port driver's interface version and runs one port through the engine dispatch, all
 * against a simulated driver installed as the platform's DriverIo. The probe tests look at three
 * results together: the return value, the version written back and the last error. The engine test
 * selects the driver engine first, because the createEnginePort, sendEnginePort and
 * closeEnginePort calls go to whichever engine is selected.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/last_error.h"
#include "platform/seam.h"
#include "portengines/driver/driver_port_engine.h"
#include "portengines/port_engine.h"
#include "sim/receive_recorder.h"
#include "sim/sim_port_driver.h"

namespace korvel {
namespace {

struct VersionCase {
  std::uint32_t version;
  bool accepted;
};

// The upper 16 bits decide: 0x0001FFFF passes, while 0xFFFF0001, with its 1 in the lower half, is
// refused. A refused version is no error, so the last error stays 0 and the version is still
// reported.
TEST(ProbePortDriver, AcceptsOnlyInterfaceVersionOne) {
  const VersionCase cases[] = {
      {0x00010007, true},  {0x00010000, true},  {0x0001FFFF, true},
      {0x00020000, false}, {0x00000005, false}, {0xFFFF0001, false},
  };
  for (const auto& c : cases) {
    sim::SimPortDriver sim;
    platform::ScopedFacility<platform::DriverIo> scope(sim);
    sim.setVersion(c.version);
    std::uint32_t version = 0;
    EXPECT_EQ(probePortDriver(&version), c.accepted) << std::hex << c.version;
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(platform::lastError(), 0u);
    EXPECT_EQ(sim.openHandles(), 0) << "the probe's handle was left open";
  }
}

TEST(ProbePortDriver, FailuresKeepTheirCode) {
  sim::SimPortDriver sim;
  platform::ScopedFacility<platform::DriverIo> scope(sim);
  sim.setInterfacePresent(false);
  EXPECT_FALSE(probePortDriver());
  EXPECT_EQ(platform::lastError(), platform::kErrorFileNotFound);

  sim.setInterfacePresent(true);
  sim.setVersionError(platform::kErrorGenFailure);
  // 77 is a marker: a failed version request must leave the caller's variable untouched.
  std::uint32_t version = 77;
  EXPECT_FALSE(probePortDriver(&version));
  EXPECT_EQ(platform::lastError(), platform::kErrorGenFailure);
  EXPECT_EQ(version, 77u);
  EXPECT_EQ(sim.openHandles(), 0);
}

TEST(DriverPortEngine, ServesTheDispatchOfItsKind) {
  sim::SimPortDriver sim;
  platform::ScopedFacility<platform::DriverIo> scope(sim);
  ScopedPortEngine selected(PortEngineKind::PortDriver, driverEngine());
  sim::ReceiveRecorder recorder;
  PortHandle handle = createEnginePort(u"Synth", sim::ReceiveRecorder::callback, &recorder, 65535);
  ASSERT_NE(handle, nullptr);
  EXPECT_FALSE(ownLoopbackExists(u"Synth"));
  const std::uint8_t clock = 0xF8;
  EXPECT_TRUE(sendEnginePort(handle, &clock, 1));
  EXPECT_EQ(sim.writes(u"Synth"), std::vector<std::vector<std::uint8_t>>{{0xF8}});
  ASSERT_TRUE(sim.deliver(u"Synth", {0xC0, 0x05}));
  ASSERT_TRUE(recorder.waitForMessages(1));
  EXPECT_EQ(recorder.messages(), (std::vector<std::vector<std::uint8_t>>{{0xC0, 0x05}}));
  closeEnginePort(handle);
  EXPECT_EQ(sim.openHandles(), 0);
}

}  // namespace
}  // namespace korvel
