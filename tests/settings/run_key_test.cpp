/*
 * Pins down how the autostart entry under the Run key is read, written and deleted, against a
 * simulated registry. Reading accepts a text value of limited length whatever path it names, while
 * writing stores the quoted executable path followed by --tray. When the path is unknown or too
 * long, or the key cannot be opened for writing, the existing entry has to stay exactly as it was.
 * A foreign value named Other is present from the start to show that neighbours are left alone.
 */
#include "settings/run_key.h"

#include <gtest/gtest.h>

#include "sim/sim_paths.h"
#include "sim/sim_registry.h"

namespace korvel {
namespace {

class RunKey : public ::testing::Test {
 protected:
  void SetUp() override {
    reg.registry.createKey(kRunKeyPath);
    reg.registry.put(kRunKeyPath, u"Other", u"other.exe");
    paths.paths.setExecutable(std::u16string(kExe));
  }
  std::optional<sim::RegValue> entry() { return reg.registry.get(kRunKeyPath, u"Korvel"); }

  // The space in the path is what makes the quotes around it in the stored command matter.
  static constexpr std::u16string_view kExe = u"C:\\Program Files\\Korvel\\korvel.exe";
  sim::ScopedRegistry reg;
  sim::ScopedPaths paths;
};

TEST_F(RunKey, TogglesTheEntry) {
  EXPECT_FALSE(isRunKeyAutostartOn());
  setRunKeyAutostart(true);
  // Switching on twice must still leave a single Korvel value, which the list of value names below
  // confirms.
  setRunKeyAutostart(true);
  EXPECT_TRUE(isRunKeyAutostartOn());
  ASSERT_TRUE(entry().has_value());
  EXPECT_EQ(entry()->type, sim::RegType::String);
  EXPECT_EQ(entry()->text, u"\"C:\\Program Files\\Korvel\\korvel.exe\" --tray");
  EXPECT_EQ(reg.registry.valueNames(kRunKeyPath), (std::vector<std::u16string>{u"Other", u"Korvel"}));

  setRunKeyAutostart(false);
  EXPECT_FALSE(isRunKeyAutostartOn());
  // Switching off when the entry is already gone must do no harm, neither to Other nor to the
  // count of open keys.
  setRunKeyAutostart(false);
  EXPECT_EQ(reg.registry.valueNames(kRunKeyPath), std::vector<std::u16string>{u"Other"});
  EXPECT_EQ(reg.registry.openCount(), 0);
}

TEST_F(RunKey, AnyTextEntryCountsAsOnAndSwitchingOffDeletesIt) {
  // With its terminator, a text of 1023 units takes 1024 * 2 = 2048 bytes and just fits; one more
  // unit makes 2050.
  struct Case {
    const char* label;
    sim::RegType type;
    std::u16string data;
    bool on;
  } cases[] = {
      {"another copy's path", sim::RegType::String, u"\"D:\\Old\\korvel.exe\" --tray", true},
      {"1023 units fit 2048 bytes", sim::RegType::String, std::u16string(1023, u'x'), true},
      {"1024 units do not", sim::RegType::String, std::u16string(1024, u'x'), false},
      {"not a text value", sim::RegType::Dword, u"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Registry value names ignore case, so this spelling must be found and deleted as Korvel's
    // entry.
    reg.registry.put(kRunKeyPath, u"KORVEL", c.data, c.type);
    EXPECT_EQ(isRunKeyAutostartOn(), c.on);
    setRunKeyAutostart(false);
    EXPECT_FALSE(entry().has_value());
  }
}

TEST_F(RunKey, NeverWritesACutOffPath) {
  // The folder is 3 + 240 + 1 = 244 units long, so for a length of 259 the file name gets 259 -
  // 244 - 4 = 11 letters before ".exe".
  const std::u16string folder = u"C:\\" + std::u16string(240, u'd') + u"\\";
  struct Case {
    std::size_t length;
    bool written;
  } cases[] = {{259, true}, {260, false}, {400, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // Every case starts from a known old value, so a path that was not written shows as the old
    // text rather than as a missing entry.
    reg.registry.put(kRunKeyPath, u"Korvel", u"\"old\" --tray");
    const std::u16string exe = folder + std::u16string(c.length - folder.size() - 4, u'k') + u".exe";
    ASSERT_EQ(exe.size(), c.length);
    paths.paths.setExecutable(exe);
    setRunKeyAutostart(true);
    EXPECT_EQ(entry()->text, c.written ? u"\"" + exe + u"\" --tray" : u"\"old\" --tray");
  }
  paths.paths.setExecutable(std::nullopt);
  reg.registry.put(kRunKeyPath, u"Korvel", u"kept");
  setRunKeyAutostart(true);
  EXPECT_EQ(entry()->text, u"kept");
}

TEST_F(RunKey, LeavesTheEntryAloneWhenTheKeyDoesNotOpenForWriting) {
  reg.registry.put(kRunKeyPath, u"Korvel", u"kept");
  reg.registry.refuse(kRunKeyPath, platform::RegAccess::SetValue);
  setRunKeyAutostart(false);
  EXPECT_EQ(entry()->text, u"kept");
  // A successful write would turn the value into a String, so the Dword type proves that nothing
  // was written.
  reg.registry.put(kRunKeyPath, u"Korvel", u"kept", sim::RegType::Dword);
  setRunKeyAutostart(true);
  EXPECT_EQ(entry()->type, sim::RegType::Dword);
}

}  // namespace
}  // namespace korvel
