/*
 * Covers autostart through a desktop entry, from the quoting of the executable path to the file in
 * the autostart folder. The configuration folder lies in a temporary directory and the executable
 * path is simulated, so the user's own session is not touched. The presence of the file decides
 * whether autostart is on, and a path that cannot be written whole must lead to no file at all.
 */
#include "settings/xdg_autostart.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/text.h"
#include "sim/sim_paths.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

TEST(XdgExecValue, QuotesThePathAsOneArgument) {
  struct Case {
    std::u16string path;
    // Empty when the path cannot be expressed, as with the bell character. A percent sign starts a
    // field code in an Exec value, so it is doubled: /100%/k becomes /100%%/k.
    std::optional<std::u16string> exec;
  } cases[] = {
      {u"/usr/bin/korvel", u"\"/usr/bin/korvel\" --tray"},
      {u"/opt/My Apps/k\u00F6rvel", u"\"/opt/My Apps/k\u00F6rvel\" --tray"},
      // A quote, dollar and backtick get one backslash from the quoting, which
      // the string escapes then double; a backslash ends up as four.
      {u"/a\"b$c`d", u"\"/a\\\\\"b\\\\$c\\\\`d\" --tray"},
      {u"/back\\slash", u"\"/back\\\\\\\\slash\" --tray"},
      {u"/100%/k", u"\"/100%%/k\" --tray"},
      {u"/line\nbreak\ttab", u"\"/line\\nbreak\\ttab\" --tray"},
      {u"/bell\x07", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(xdgExecValue(c.path), c.exec) << utf16ToUtf8(c.path);
}

class XdgAutostart : public ::testing::Test {
 protected:
  void SetUp() override {
    config = dir.file("config");  // not there yet: the first switch-on makes it
    paths.paths.setRoaming(config);
    paths.paths.setExecutable(u"/opt/korvel/korvel");
  }
  std::u16string entryPath() const { return config + u"/autostart/Korvel.desktop"; }
  std::string entry() { return platform::files().readAll(entryPath()).value_or("<missing>"); }

  sim::TempDir dir;
  std::u16string config;
  sim::ScopedPaths paths;
};

TEST_F(XdgAutostart, TogglesTheEntry) {
  EXPECT_EQ(xdgAutostartPath(), entryPath());
  EXPECT_FALSE(isXdgAutostartOn());
  setXdgAutostart(true);
  // The second call finds the folder and the file already there and must leave the same content.
  setXdgAutostart(true);
  EXPECT_TRUE(isXdgAutostartOn());
  EXPECT_EQ(entry(),
            "[Desktop Entry]\nType=Application\nName=Korvel\nExec=\"/opt/korvel/korvel\" --tray\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  setXdgAutostart(false);
  EXPECT_FALSE(isXdgAutostartOn());
  // Switching off again without a file must be harmless.
  setXdgAutostart(false);
  EXPECT_FALSE(isXdgAutostartOn());
}

TEST_F(XdgAutostart, AnEntryFromElsewhereCountsAndSwitchingOffDeletesIt) {
  // The parent folder is created first, then the autostart folder inside it.
  platform::files().createFolder(config);
  platform::files().createFolder(config + u"/autostart");
  // The Exec line is neither quoted nor Korvel's current path, yet the entry counts as on, so the
  // content does not decide.
  ASSERT_TRUE(platform::files().writeDurable(entryPath(), "[Desktop Entry]\nExec=/old/korvel --tray\n"));
  EXPECT_TRUE(isXdgAutostartOn());
  setXdgAutostart(false);
  EXPECT_FALSE(platform::files().exists(entryPath()));
}

TEST_F(XdgAutostart, WritesNothingWithoutAWholePath) {
  // The three cases are an unknown path, one of 5000 units that is too long, and one with a
  // control character that cannot be quoted.
  for (const std::optional<std::u16string>& exe :
       {std::optional<std::u16string>{}, std::optional<std::u16string>(std::u16string(5000, u'k')),
        std::optional<std::u16string>(u"/bad\x01name")}) {
    paths.paths.setExecutable(exe);
    setXdgAutostart(true);
    EXPECT_FALSE(isXdgAutostartOn());
  }
  paths.paths.setRoaming(std::nullopt);
  // A good path is put back, so the missing configuration folder is the only reason left for
  // writing nothing.
  paths.paths.setExecutable(u"/opt/korvel/korvel");
  setXdgAutostart(true);
  EXPECT_FALSE(isXdgAutostartOn());
  EXPECT_EQ(xdgAutostartPath(), std::nullopt);
}

}  // namespace
}  // namespace korvel
