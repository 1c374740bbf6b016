/*
 * Runs VdLibrary and VdPortEngine against a simulated vdVirtualMIDI library that counts loads and
 * frees and logs the calls made to it. The simulation is never handed to VdLibrary, so it has to
 * exist before load() is called; the engine is then built over that library and works through it.
 * Locals are destroyed in reverse, so the free in VdLibrary's destructor still finds the
 * simulation. The tests follow one path: load and check the exports, create a port with one
 * possible retry, then pass data, callbacks and the close.
 */
#include "portengines/vd/vd_library.h"

#include <gtest/gtest.h>

#include "platform/last_error.h"
#include "portengines/vd/vd_port_engine.h"
#include "sim/sim_vd_library.h"

namespace korvel::vd {
namespace {

TEST(VdLibraryLoad, LoadsOnlyTheSystemCopyAndKeepsItLoaded) {
  sim::SimVdLibrary sim;
  {
    VdLibrary library;
    EXPECT_TRUE(library.load());
    // A second load() answers true from the copy already held, so the counts below stay at one
    // load and no free.
    EXPECT_TRUE(library.load());
    EXPECT_EQ(sim.loadedNames(), std::vector<std::u16string>{u"vdVirtualMIDI64.dll"});
    EXPECT_EQ(sim.loads(), 1);
    EXPECT_EQ(sim.frees(), 0);
  }
  // Nothing in the block asked for a free, so this one comes from the library's destructor.
  EXPECT_EQ(sim.frees(), 1);
}

struct UnavailableCase {
  const char* label;
  bool installed;
  bool versionAnswers;
  const char* missing;
  // 0 when there was nothing to load; 1 when the library was loaded, failed a check and had to be
  // let go again.
  int frees;
};

TEST(VdLibraryLoad, UnavailableLibrariesAreFreedAgain) {
  const UnavailableCase cases[] = {
      {"not installed", false, true, nullptr, 0},
      {"version call answers null", true, false, nullptr, 1},
      {"no create entry point", true, true, "virtualMIDICreatePortEx2", 1},
      {"no close entry point", true, true, "virtualMIDIClosePort", 1},
      {"no send entry point", true, true, "virtualMIDISendData", 1},
      {"no version entry point", true, true, "virtualMIDIGetDriverVersion", 1},
  };
  for (const auto& c : cases) {
    sim::SimVdLibrary sim;
    sim.installed = c.installed;
    sim.versionAnswers = c.versionAnswers;
    if (c.missing != nullptr) sim.missingExports.insert(c.missing);
    VdLibrary library;
    EXPECT_FALSE(library.load()) << c.label;
    EXPECT_FALSE(library.loaded()) << c.label;
    EXPECT_EQ(sim.frees(), c.frees) << c.label;
    // An engine over a library that did not load must answer null by itself. The empty create log
    // shows that no call got as far as the simulation.
    VdPortEngine engine(library);
    EXPECT_EQ(engine.create(u"A", nullptr, nullptr, 65535), nullptr) << c.label;
    EXPECT_TRUE(sim.creates().empty()) << c.label;
  }
}

// The context must point to exactly this vector type, as the cast cannot check it. Null data is
// stored as an empty message, because a range must not be built from a null pointer.
void KORVEL_WINAPI recordReceive(PortHandle handle, const std::uint8_t* data, std::uint32_t length, void* context) {
  auto* seen = static_cast<std::vector<std::pair<PortHandle, std::vector<std::uint8_t>>>*>(context);
  seen->emplace_back(handle,
                     data == nullptr ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>(data, data + length));
}

struct CreateCase {
  const char* label;
  std::vector<std::uint32_t> errors;  // answers of the library's create calls, 0 = a port
  std::vector<std::uint32_t> flags;   // the flags of each call made
  bool created;
  std::uint32_t lastError;
};

// The first call carries flags 15, and only error 56 leads to a second one with flags 3. In the
// row {56, 56, 0} the last answer would have given a port, so a null handle proves that no third
// call was made.
TEST(VdPortEngineCreate, RetriesOnceWithFewerFlagsOnlyAfter56) {
  const CreateCase cases[] = {
      {"first call succeeds", {0}, {15}, true, 0},
      {"56 then a port", {56, 0}, {15, 3}, true, 0},
      {"56 twice reports the second 56 and stops", {56, 56, 0}, {15, 3}, false, 56},
      {"56 then 68 reports 68", {56, 68}, {15, 3}, false, 68},
      {"183 is not retried", {183, 0}, {15}, false, 183},
      {"2 is not retried", {2, 0}, {15}, false, 2},
      {"123 is not retried", {123, 0}, {15}, false, 123},
  };
  for (const auto& c : cases) {
    sim::SimVdLibrary sim;
    for (std::uint32_t e : c.errors) sim.queueCreateErrors({e});
    VdLibrary library;
    ASSERT_TRUE(library.load());
    VdPortEngine engine(library);
    std::vector<std::pair<PortHandle, std::vector<std::uint8_t>>> seen;
    // Cleared so that an error left by an earlier case cannot pass for this one's.
    platform::setLastError(0);
    PortHandle handle = engine.create(u"Piano 1", &recordReceive, &seen, 65535);
    // Read straight after create, before the checks below can make calls that change the thread's
    // last error.
    const std::uint32_t error = platform::lastError();
    EXPECT_EQ(handle != nullptr, c.created) << c.label;
    if (!c.created) {
      EXPECT_EQ(error, c.lastError) << c.label;
    }
    const auto calls = sim.creates();
    // Must hold before the loop, which uses the index of a call to read c.flags too.
    ASSERT_EQ(calls.size(), c.flags.size()) << c.label;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].flags, c.flags[i]) << c.label << " call " << i;
      EXPECT_EQ(calls[i].name, u"Piano 1") << c.label;
      EXPECT_EQ(calls[i].maxSysex, 65535u) << c.label;
      EXPECT_EQ(calls[i].callback, &recordReceive) << c.label;
      EXPECT_EQ(calls[i].context, &seen) << c.label;
    }
  }
}

TEST(VdPortEngine, ForwardsSendCloseAndTheLibrarysCallbacksUnwrapped) {
  sim::SimVdLibrary sim;
  VdLibrary library;
  ASSERT_TRUE(library.load());
  VdPortEngine engine(library);
  std::vector<std::pair<PortHandle, std::vector<std::uint8_t>>> seen;
  PortHandle handle = engine.create(u"Loop", &recordReceive, &seen, 65535);
  ASSERT_NE(handle, nullptr);

  const std::uint8_t note[] = {0x90, 0x40, 0x7F};
  EXPECT_TRUE(engine.send(handle, note, 3));
  // The library's answer becomes the engine's. The refused message is still logged, which is why
  // two are counted below.
  sim.sendAnswer = false;
  EXPECT_FALSE(engine.send(handle, note, 3));
  ASSERT_EQ(sim.port(handle)->sent.size(), 2u);
  EXPECT_EQ(sim.port(handle)->sent[0], (std::vector<std::uint8_t>{0x90, 0x40, 0x7F}));

  sim.deliver(handle, {0xF0, 0x7E, 0xF7});
  // An empty delivery is passed on as well, so the callback runs once for each of the two.
  sim.deliver(handle, {});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, handle);
  EXPECT_EQ(seen[0].second, (std::vector<std::uint8_t>{0xF0, 0x7E, 0xF7}));
  EXPECT_TRUE(seen[1].second.empty());

  engine.close(handle);
  EXPECT_EQ(sim.closes(), 1);
  EXPECT_TRUE(sim.port(handle)->closed);
  // Closing a null handle is allowed and does not reach the library: the count stays at 1.
  engine.close(nullptr);
  EXPECT_FALSE(engine.send(nullptr, note, 3));
  EXPECT_EQ(sim.closes(), 1);
}

}  // namespace
}  // namespace korvel::vd
