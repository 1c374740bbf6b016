/*
 * Puts command files into the in-memory file system and runs one check at a time, looking at what
 * was opened and whether the file is gone. The file's path is the status path with .cmd appended,
 * so the fixture sets that path before anything runs. A file that was read is deleted whatever its
 * lines held; one that could not be read stays.
 */
#include "bridge/command_file.h"

#include <gtest/gtest.h>

#include "bridge/bridge_fixture.h"
#include "traffic/status_file.h"

namespace korvel {
namespace {

class CommandFileTest : public BridgeTest {
 protected:
  // The BridgeTest constructor clears statusPath and runs before this body, so the path has to be
  // set here.
  CommandFileTest() { statusPath = u"/run/korvel/status.json"; }
  const std::u16string cmdPath = u"/run/korvel/status.json.cmd";
};

// A line that is blank or not a command is skipped without stopping the ones after it. A leading
// byte-order mark and carriage returns are tolerated, and the last line needs no line feed.
TEST_F(CommandFileTest, LinesRunInOrderAndTheFileIsDeleted) {
  struct Case {
    const char* label;
    std::string content;
    std::vector<std::u16string> opened;
  };
  const std::string a = R"({"cmd":"open","url":"https://a"})";
  const std::string b = R"({"cmd":"open","url":"https://b"})";
  const Case cases[] = {
      {"two lines", a + "\n" + b + "\n", {u"https://a", u"https://b"}},
      {"last line without a line feed", a + "\n" + b, {u"https://a", u"https://b"}},
      {"carriage return and line feed", a + "\r\n" + b + "\r\n", {u"https://a", u"https://b"}},
      {"byte-order mark", "\xEF\xBB\xBF" + a + "\n", {u"https://a"}},
      {"blank and invalid lines",
       "\n" + a + "\n\n  \nnot json\n[1,2]\n{\"cmd\":\n" + b + "\n",
       {u"https://a", u"https://b"}},
      {"only blank lines", "\n\r\n\n", {}},
      {"empty file", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::size_t opens = shell.record().opens.size();
    files.fs.put(cmdPath, c.content);
    processCommandFile(context());
    EXPECT_EQ(opensSince(opens), c.opened);
    EXPECT_FALSE(files.fs.has(cmdPath));
  }
}

TEST_F(CommandFileTest, PortCommandsFromOneFileRunInFileOrder) {
  for (auto name : {u"A", u"B"}) ASSERT_NE(addPort(name), 0);
  // Port 2 starts disabled so that the enable line has a visible effect. The last line moves it to
  // the front, where its new name shows that all three lines ran.
  engine.setEnabled(2, false);
  files.fs.put(cmdPath,
               "{\"cmd\":\"enable\",\"id\":2}\n{\"cmd\":\"rename\",\"id\":2,\"name\":\"Bee\"}\n"
               "{\"cmd\":\"move\",\"id\":2}\n");
  processCommandFile(context());
  flush();
  const auto configs = engine.portConfigs();
  ASSERT_EQ(configs.size(), 2u);
  EXPECT_EQ(configs[0].name, u"Bee");
  EXPECT_TRUE(configs[0].enabled);
}

// Deleting an unreadable file would lose its commands, so it stays until a later check can read
// it. The command then runs exactly once.
TEST_F(CommandFileTest, AFileThatCannotBeReadIsKeptForTheNextCheck) {
  files.fs.put(cmdPath, R"({"cmd":"open","url":"https://later"})");
  files.fs.setUnreadable(cmdPath, true);
  processCommandFile(context());
  EXPECT_TRUE(files.fs.has(cmdPath));
  EXPECT_TRUE(shell.record().opens.empty());

  files.fs.setUnreadable(cmdPath, false);
  processCommandFile(context());
  EXPECT_FALSE(files.fs.has(cmdPath));
  EXPECT_EQ(shell.record().opens, std::vector<std::u16string>{u"https://later"});
}

// Appending to a cleared path would give plain .cmd, so a quit command waits there as bait. Zero
// existence checks show that the function returns before looking.
TEST_F(CommandFileTest, WithoutAStatusPathNoFileIsLookedFor) {
  statusPath.clear();
  files.fs.put(u".cmd", R"({"cmd":"quit"})");
  processCommandFile(context());
  EXPECT_EQ(files.fs.existsCalls(), 0);
  EXPECT_EQ(host.destroyed, 0);
}

}  // namespace
}  // namespace korvel
