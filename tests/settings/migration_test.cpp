/*
 * Checks what the first run takes over from the predecessor: its settings file and its autostart
 * value. The two are carried over independently, and the tests set up one at a time. A temporary
 * directory stands for the roaming folder, while a simulated registry and simulated paths replace
 * the machine's own, so a call to migrateFromFennmoor acts only on what the fixture or the test
 * put there.
 */
#include "settings/migration.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "settings/autostart.h"
#include "settings/run_key.h"
#include "settings/settings_file.h"
#include "sim/sim_paths.h"
#include "sim/sim_registry.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

class Migration : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both application folders sit directly under the roaming folder, so the predecessor's file
    // can be found from the roaming path alone.
    home = dir.file("Korvel");
    roaming = dir.u16();
    ASSERT_TRUE(platform::files().createFolder(home));
    ASSERT_TRUE(platform::files().createFolder(dir.file("Fennmoor")));
    paths.paths.setRoaming(roaming);
    paths.paths.setExecutable(dir.file("korvel.exe"));
    reg.registry.createKey(kRunKeyPath);
  }
  std::u16string predecessorFile() const { return dir.file("Fennmoor") + platform::kPathSeparator + u"settings.json"; }
  std::string read(const std::u16string& p) { return platform::files().readAll(p).value_or("<missing>"); }

  sim::TempDir dir;
  std::u16string home, roaming;
  sim::ScopedRegistry reg;
  sim::ScopedPaths paths;
};

TEST_F(Migration, CopiesThePredecessorFileOnlyWhileKorvelHasNone) {
  ASSERT_TRUE(platform::files().writeDurable(predecessorFile(), "{\"ports\":[{\"name\":\"Old\"}]}"));
  migrateFromFennmoor(home);
  EXPECT_EQ(read(settingsPath(home)), "{\"ports\":[{\"name\":\"Old\"}]}");

  // Both files now differ from the first copy, so a second copy would show up as "newer" in place
  // of "mine".
  ASSERT_TRUE(platform::files().writeDurable(settingsPath(home), "{\"mine\":1}"));
  ASSERT_TRUE(platform::files().writeDurable(predecessorFile(), "{\"newer\":1}"));
  migrateFromFennmoor(home);
  EXPECT_EQ(read(settingsPath(home)), "{\"mine\":1}");
}

TEST_F(Migration, MissingPredecessorFileIsIgnored) {
  migrateFromFennmoor(home);
  EXPECT_FALSE(platform::files().exists(settingsPath(home)));
  // Having no roaming folder at all must be tolerated just like a folder without a file in it.
  paths.paths.setRoaming(std::nullopt);
  migrateFromFennmoor(home);
  EXPECT_FALSE(platform::files().exists(settingsPath(home)));
}

TEST_F(Migration, ReplacesThePredecessorRunValueWithKorvels) {
  reg.registry.put(kRunKeyPath, u"Fennmoor", u"\"C:\\Fennmoor\\fennmoor.exe\" /min");
  reg.registry.put(kRunKeyPath, u"Other", u"other.exe");
  // The predecessor's value alone does not count as Korvel's autostart, so the later true result
  // can only come from the migration.
  ASSERT_FALSE(isAutostartOn());
  migrateFromFennmoor(home);
  EXPECT_FALSE(reg.registry.get(kRunKeyPath, u"Fennmoor").has_value());
  EXPECT_TRUE(reg.registry.get(kRunKeyPath, u"Other").has_value());
  EXPECT_TRUE(isAutostartOn());
  EXPECT_EQ(reg.registry.openCount(), 0);
}

TEST_F(Migration, LeavesAutostartAloneWithoutAUsablePredecessorValue) {
  // The long text has 1024 units of two bytes, which fill 2048 bytes before any terminator is
  // counted.
  struct Case {
    const char* label;
    bool present;
    sim::RegType type;
    std::u16string data;
  } cases[] = {
      {"absent", false, sim::RegType::String, u""},
      {"not a text", true, sim::RegType::Dword, u""},
      {"too long for 2048 bytes", true, sim::RegType::String, std::u16string(1024, u'f')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The registry is shared by all cases and the present values stay in it, so the absent case
    // has to run first.
    if (c.present) reg.registry.put(kRunKeyPath, u"Fennmoor", c.data, c.type);
    migrateFromFennmoor(home);
    EXPECT_EQ(reg.registry.get(kRunKeyPath, u"Fennmoor").has_value(), c.present);
    EXPECT_FALSE(isAutostartOn());
  }
}

}  // namespace
}  // namespace korvel
