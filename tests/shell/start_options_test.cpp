#include "shell/start_options.h"

#include <gtest/gtest.h>

#include "platform/text.h"
#include "sim/sim_environment.h"

namespace korvel {
namespace {

TEST(StartOptions, TrayIsAPlainSubstringOfTheCommandLine) {
  const struct {
    std::u16string_view line;
    bool hidden;
  } cases[] = {
      {u"", false},         {u"--tray", true},   {u"\"C:\\Korvel\\korvel.exe\" --tray", true},
      {u"--trayfoo", true}, {u"x--tray", true},  {u"--Tray", false},
      {u"-tray", false},    {u"--tra y", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(commandLineAsksTray(c.line), c.hidden) << std::string(c.line.begin(), c.line.end());
}

TEST(StartOptions, MutexNameIsTheFnv1aOfTheExactUtf16Bytes) {
  // The offset basis alone for no bytes; the bytes of u"a" are 0x61 0x00.
  EXPECT_EQ(fnv1a64(u""), 0xCBF29CE484222325ull);
  std::uint64_t expected = 0xCBF29CE484222325ull;
  for (std::uint8_t b : {0x61, 0x00}) expected = (expected ^ b) * 0x100000001B3ull;
  EXPECT_EQ(fnv1a64(u"a"), expected);
  EXPECT_EQ(instanceMutexName(u"a"), u"Local\\VXKorvel-" + asciiToUtf16(std::to_string(expected)));
  // A unit above 0xFF contributes its high byte too.
  EXPECT_NE(fnv1a64(u"\u0161"), fnv1a64(u"a"));
  EXPECT_NE(instanceMutexName(u"C:\\Users\\Ann\\Korvel"), instanceMutexName(u"C:\\Users\\ann\\Korvel"));
}

// The name must stay the same from run to run and server to server, and
// differ between settings folders, or a patchbay wires the wrong Korvel.
TEST(StartOptions, ClientNameIsKorvelForTheDefaultFolderAndStablePerFolder) {
  const std::u16string def = u"/home/ann/.config/Korvel";
  EXPECT_EQ(clientNameFor(def, def), u"Korvel");
  EXPECT_EQ(clientNameFor(def + u"/", def), u"Korvel");
  const std::u16string studio = clientNameFor(u"/srv/studio-b", def);
  EXPECT_EQ(studio.size(), 13u);
  EXPECT_TRUE(studio.starts_with(u"Korvel-")) << utf16ToUtf8(studio);
  EXPECT_EQ(studio.find_first_not_of(u"0123456789abcdef", 7), std::u16string::npos) << utf16ToUtf8(studio);
  EXPECT_EQ(clientNameFor(u"/srv/studio-b//", def), studio);
  EXPECT_NE(clientNameFor(u"/srv/studio-c", def), studio);
}

TEST(StartOptions, EnvironmentValuesThatDoNotFitAreNotUsed) {
  const std::u16string fits(259, u'h');
  const std::u16string tooLong(260, u'h');
  {
    sim::ScopedEnvironment env({{u"KORVEL_HOME", fits}, {u"KORVEL_STATUS", u"C:\\s.json"}, {u"KORVEL_HIDDEN", u"1"}});
    const StartEnvironment e = readStartEnvironment();
    EXPECT_EQ(e.home, fits);
    EXPECT_EQ(e.statusPath, u"C:\\s.json");
    EXPECT_TRUE(e.hidden);
    EXPECT_TRUE(e.problems.empty());
  }
  {
    sim::ScopedEnvironment env({{u"KORVEL_HOME", tooLong}, {u"KORVEL_STATUS", tooLong}, {u"KORVEL_HIDDEN", tooLong}});
    const StartEnvironment e = readStartEnvironment();
    EXPECT_FALSE(e.home.has_value());
    EXPECT_FALSE(e.statusPath.has_value());
    EXPECT_TRUE(e.hidden);  // set is set, however long
    ASSERT_EQ(e.problems.size(), 2u);
    EXPECT_EQ(e.problems[0].rfind(u"KORVEL_HOME is longer than 259 characters", 0), 0u);
    EXPECT_EQ(e.problems[1].rfind(u"KORVEL_STATUS is longer than 259 characters", 0), 0u);
  }
  {
    // Set but empty reads a length of 0: not set.
    sim::ScopedEnvironment env({{u"KORVEL_HOME", u""}, {u"KORVEL_STATUS", u""}, {u"KORVEL_HIDDEN", u""}});
    const StartEnvironment e = readStartEnvironment();
    EXPECT_FALSE(e.home.has_value());
    EXPECT_FALSE(e.statusPath.has_value());
    EXPECT_FALSE(e.hidden);
    EXPECT_TRUE(e.problems.empty());
  }
}

TEST(StartOptions, ComFailureNamesTheErrorCode) {
  EXPECT_EQ(comFailureText(static_cast<std::int32_t>(0x80010106u)),
            u"Korvel couldn't start: COM could not be initialised (error 0x80010106).");
  EXPECT_EQ(comFailureText(0x000000AB), u"Korvel couldn't start: COM could not be initialised (error 0x000000AB).");
}

TEST(StartOptions, ExecutableFolderIsCutAtTheLastSeparator) {
  EXPECT_EQ(folderOfPath(u"C:\\Program Files\\Korvel\\korvel.exe"), u"C:\\Program Files\\Korvel");
  EXPECT_EQ(folderOfPath(u"C:\\a/b\\c/korvel.exe"), u"C:\\a/b\\c");
  EXPECT_EQ(folderOfPath(u"korvel.exe"), u"korvel.exe");
}

TEST(StartOptions, WindowShrinksToTheWorkAreaAndIsCentred) {
  const struct {
    int w, h;
    WorkArea area;
    WindowPlacement expected;
  } cases[] = {
      // Fits: only centred, in a work area that does not start at 0.
      {1196, 799, {0, 0, 1920, 1040}, {362, 120, 1196, 799}},
      {1196, 799, {100, 50, 1540, 950}, {222, 100, 1196, 799}},
      // Too tall for 1280x800 minus the taskbar: scaled by (760-40)/799.
      {1196, 799, {0, 0, 1280, 760}, {101, 20, 1077, 720}},
      // Too wide: scaled by (1024-40)/1196, aspect kept.
      {1196, 799, {0, 0, 1024, 1400}, {20, 371, 984, 657}},
      // Exactly the limit is not shrunk.
      {1240, 760, {0, 0, 1280, 800}, {20, 20, 1240, 760}},
  };
  for (const auto& c : cases) {
    const WindowPlacement p = placeInWorkArea(c.w, c.h, c.area);
    EXPECT_EQ(p.x, c.expected.x);
    EXPECT_EQ(p.y, c.expected.y);
    EXPECT_EQ(p.width, c.expected.width);
    EXPECT_EQ(p.height, c.expected.height);
  }
}

}  // namespace
}  // namespace korvel
