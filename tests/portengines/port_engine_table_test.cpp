// A port engine added the way ARCHITECTURE.md says: its functions (here in
// place of a folder), a kind of its own and one row in the table. Nothing
// else learns of it, yet the choice, the start, a port's errors, the hello
// and the "restartService" command all serve it.
#include "portengines/port_engine_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/notices.h"
#include "bridge/bridge_fixture.h"
#include "bridge/hello_message.h"
#include "engine/engine.h"
#include "portengines/port_engine_choice.h"
#include "sim/memory_port_engine.h"
#include "sim/sim_environment.h"
#include "sim/sim_midi_devices.h"
#include "sim/test_clock.h"

namespace korvel {
namespace {

// What the engine's folder would hold: its probe, its engine and the text
// of the one code of its own.
namespace added {

bool available = false;
sim::MemoryPortEngine* serving = nullptr;
int restarts = 0;

constexpr std::uint32_t kErrorNoHub = 0x20001;

bool addedProbe() { return available; }
PortEngine& addedEngine() { return *serving; }
std::u16string addedErrorText(std::uint32_t code, std::u16string_view name) {
  if (code == kErrorNoHub) return u"The hub for \"" + std::u16string(name) + u"\" is unplugged.";
  return portErrorText(code, name);
}
void addedRestart(std::atomic<bool>& reopenPending, platform::WindowHandle) {
  ++restarts;
  reopenPending.store(true);
}

}  // namespace added

// A value no real engine has, as the new one in PortEngineKind would be.
constexpr auto kAddedKind = static_cast<PortEngineKind>(kPortEngineKindCount);

PortEngineRow addedRow() {
  return {.kind = kAddedKind,
          .overrideWord = u"hub",
          .probe = &added::addedProbe,
          .engine = &added::addedEngine,
          .traceName = "MIDI hub",
          .displayName = u"MIDI hub",
          .noEngineText = u"No MIDI hub is plugged in.",
          .errorText = &added::addedErrorText,
          .sdkUrl = u"https://hub.example/driver",
          .sdkLabel = u"Get the hub's driver"};
}

// The real rows with the added one last.
std::vector<PortEngineRow> withAddedRow() {
  std::vector<PortEngineRow> rows(portEngineTable().begin(), portEngineTable().end());
  rows.push_back(addedRow());
  return rows;
}

class AddedEngine : public ::testing::Test {
 protected:
  AddedEngine() {
    added::available = true;
    added::serving = &memory;
    added::restarts = 0;
    env.env.set(u"KORVEL_ENGINE", u"HUB");
    notices().drain();
  }
  ~AddedEngine() override { notices().drain(); }

  std::u16string errorOf(std::int32_t id) {
    auto port = engine->findPort(id);
    std::lock_guard guard(port->lock);
    return port->error;
  }

  sim::ScopedTestClock clock;
  sim::ScopedEnvironment env;
  sim::SimMidiDevices devices;
  platform::ScopedFacility<platform::MidiDevices> devicesScope{devices};
  sim::MemoryPortEngine memory;
  sim::MemoryPortEngine none;
  ScopedPortEngine unselected{PortEngineKind::None, none};
  ScopedPortEngineTable table{withAddedRow()};
  std::unique_ptr<Engine> engine = std::make_unique<Engine>();
};

TEST_F(AddedEngine, ItsWordChoosesItAndItsPortsGoThroughIt) {
  std::u16string err;
  const std::int32_t id = engine->addPort(u"Loop", err, true, 0);
  ASSERT_TRUE(engine->startEngine());
  EXPECT_EQ(currentPortEngine(), kAddedKind);
  EXPECT_EQ(memory.creates(), std::vector<std::u16string>{u"Loop"});
  EXPECT_TRUE(engine->findPort(id)->live.load());
  EXPECT_TRUE(notices().drain().empty());
  engine->stopEngine();
  EXPECT_EQ(memory.closes(), std::vector<std::u16string>{u"Loop"});
}

TEST_F(AddedEngine, ItsCodesAreItsOwnAndWindowsCodesKeepTheirTexts) {
  ASSERT_TRUE(engine->startEngine());
  struct Case {
    std::uint32_t code;
    std::u16string text;
  };
  const Case cases[] = {{added::kErrorNoHub, u"The hub for \"A\" is unplugged."},
                        {68, u"All 64 ports are in use. Delete one first."},
                        {1062, u"Windows refused the port (error 1062)."}};
  for (const Case& c : cases) {
    memory.failCreates(c.code);
    std::u16string err;
    const std::int32_t id = engine->addPort(u"A", err, true, 0);
    EXPECT_EQ(err, c.text);
    EXPECT_EQ(errorOf(id), c.text);
    engine->removePort(id);
  }
}

TEST_F(AddedEngine, WithoutItTheStartSaysWhatIsMissingAndThePageOffersItsDriver) {
  added::available = false;
  EXPECT_FALSE(engine->startEngine());
  EXPECT_EQ(engine->getStartError(), u"No MIDI hub is plugged in.");
  const std::u16string hello = buildHello(*engine);
  EXPECT_NE(hello.find(u",\"sdkUrl\":\"https://hub.example/driver\",\"sdkLabel\":\"Get the hub's driver\","),
            std::u16string::npos);
}

// The real engines before it are absent on the test machines.
TEST_F(AddedEngine, AnUnknownWordListsItsWordTooAndItIsTriedAfterTheOthers) {
  env.env.set(u"KORVEL_ENGINE", u"hubb");
  EXPECT_TRUE(engine->startEngine());
  EXPECT_EQ(currentPortEngine(), kAddedKind);
  const std::vector<std::u16string> posted = notices().drain();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_NE(posted.front().find(u", hub."), std::u16string::npos);
}

using AddedService = BridgeTest;

// The command reaches the restart of the row that has one, and no other.
TEST_F(AddedService, RestartServiceRunsTheRestartOfItsRow) {
  added::restarts = 0;
  PortEngineRow row = addedRow();
  row.restartService = &added::addedRestart;
  {
    ScopedPortEngineTable table({row});
    send(uR"({"cmd":"restartService"})");
  }
  EXPECT_EQ(added::restarts, 1);
  EXPECT_TRUE(engine.reopenPending.load());
  {
    ScopedPortEngineTable table({addedRow()});
    send(uR"({"cmd":"restartService"})");
  }
  EXPECT_EQ(added::restarts, 1);
  EXPECT_TRUE(shell.record().launches.empty());
}

}  // namespace
}  // namespace korvel
