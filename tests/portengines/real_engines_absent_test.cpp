// Neither this build machine nor Wine has the port driver, the MIDI service
// or the vdVirtualMIDI library; the real platform layers must say so rather
// than fail in some other way, so that the engine start falls back and
// reports the missing driver (or, in the build with JACK, the missing server).
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "platform/driverio.h"
#include "platform/last_error.h"
#include "platform/services.h"
#include "portengines/driver/driver_port_engine.h"
#include "portengines/jack/jack_port_engine.h"
#include "portengines/port_engine.h"
#include "portengines/port_engine_choice.h"
#include "portengines/port_engine_table.h"
#include "portengines/vd/vd_library.h"
#include "portengines/wms/wms_port_engine.h"

namespace korvel {
namespace {

// The build with JACK names the missing server, the one without the driver.
std::u16string noEngineText() {
  return std::u16string(portEngineRow(PortEngineKind::Jack) != nullptr ? kNoJackServerText : kNoPortDriverText);
}

TEST(RealPortEngines, AreAbsentOnTheTestMachines) {
  EXPECT_FALSE(wms::probeWmsAvailable());
  platform::setLastError(0);
  EXPECT_FALSE(probePortDriver());
  EXPECT_EQ(platform::lastError(), platform::kErrorFileNotFound);
  EXPECT_FALSE(vd::vdLibrary().load());
  EXPECT_FALSE(platform::services().queryServiceProcess().running);
  EXPECT_NE(platform::deviceNodes().locate(u"SWD\\MIDISRV\\MIDIU_LOOP_A_VXKPIANO13AE255F1A"), platform::kCrSuccess);
}

TEST(RealPortEngines, LeaveTheEngineStoppedWithTheDriverText) {
  Engine engine;
  EXPECT_FALSE(selectPortEngine(u"KORVEL_ENGINE", realPortEngineProbes()));
  std::u16string err;
  EXPECT_NE(engine.addPort(u"Loop A", err, true, 0), 0);
  EXPECT_FALSE(engine.startEngine());
  EXPECT_EQ(engine.getStartError(), noEngineText());
  EXPECT_FALSE(engine.snapshotPorts().front()->live.load());
}

}  // namespace
}  // namespace korvel
