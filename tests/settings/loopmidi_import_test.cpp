/*
 * Checks how port names are read from the registry key of loopMIDI and how its running program is
 * recognised. The tests for these put a simulated registry or process list in place for the length
 * of a scope, fill it, and compare what the functions return. The last test asks the real system
 * for its process list instead, so it depends on the machine it runs on.
 */
#include "settings/loopmidi_import.h"

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/text.h"
#include "sim/sim_processes.h"
#include "sim/sim_registry.h"

namespace korvel {
namespace {

constexpr std::u16string_view kPortsKey = u"Software\\Verodane\\loopMIDI\\Ports";

// A name of 255 units still fits. One of 256 ends the walk, so the B after it is missing, while
// the unnamed default value is merely passed over.
TEST(LoopMidiPortNames, WalksTheValueNamesInOrder) {
  const std::u16string fits(255, u'f'), tooLong(256, u'L');
  struct Case {
    const char* label;
    std::vector<std::u16string> values;
    std::vector<std::u16string> names;
  } cases[] = {
      {"names in order", {u"Zeta", u"alpha", u"Mid \U0001F3B9"}, {u"Zeta", u"alpha", u"Mid \U0001F3B9"}},
      {"only the unnamed default value", {u""}, {}},
      {"the default value among names is skipped", {u"A", u"", u"B"}, {u"A", u"B"}},
      {"255 units fit the buffer", {u"A", fits, u"B"}, {u"A", fits, u"B"}},
      {"256 units end the walk", {u"A", tooLong, u"B"}, {u"A"}},
      {"an empty key", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    sim::ScopedRegistry reg;
    reg.registry.createKey(kPortsKey);
    for (const auto& v : c.values) reg.registry.put(kPortsKey, v, u"", sim::RegType::Binary);
    EXPECT_EQ(loopMidiPortNames(), c.names);
    // The key must be closed also when the walk ends early.
    EXPECT_EQ(reg.registry.openCount(), 0);
  }
}

TEST(LoopMidiPortNames, EmptyWithoutAReadableKey) {
  sim::ScopedRegistry reg;
  EXPECT_TRUE(loopMidiPortNames().empty());
  // This time the key exists and has a value, but reading it is refused.
  reg.registry.put(kPortsKey, u"A", u"");
  reg.registry.refuse(kPortsKey, platform::RegAccess::Read);
  EXPECT_TRUE(loopMidiPortNames().empty());
}

// The whole image name must match: neither a longer name nor one without .exe counts.
TEST(LoopMidiRunning, MatchesTheImageNameWithoutRegardToCase) {
  struct Case {
    std::vector<std::u16string> images;
    bool running;
  } cases[] = {
      {{u"explorer.exe", u"LOOPMIDI.EXE"}, true},
      {{u"loopMIDI.exe"}, true},
      {{u"loopMIDI.exe.bak", u"loopMIDI", u"myloopMIDI.exe"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    sim::ScopedProcesses procs(c.images);
    EXPECT_EQ(loopMidiRunning(), c.running) << (c.images.empty() ? "none" : utf16ToUtf8(c.images.back()));
  }
}

TEST(Processes, RealSnapshotListsThisProgram) {
  const auto exe = platform::executablePath(4096);
  ASSERT_TRUE(exe.has_value());
  const auto slash = exe->find_last_of(u"/\\");
  const std::u16string self = exe->substr(slash == std::u16string::npos ? 0 : slash + 1);
  bool found = false;
  for (const auto& name : platform::realFacility<platform::Processes>().imageNames()) {
    found = found || namesEqual(name, self);
  }
  EXPECT_TRUE(found) << utf16ToUtf8(self);
}

}  // namespace
}  // namespace korvel
