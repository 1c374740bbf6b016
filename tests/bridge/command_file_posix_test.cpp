// The command file in a folder that other users can write in: only a
// regular file of the user's own is read and run; whatever else stands at
// its name is left alone, and nothing there can stop the main loop.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "bridge/bridge_fixture.h"
#include "bridge/command_file.h"
#include "platform/files.h"
#include "support/temp_dir.h"
#include "traffic/status_file.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kOpenA[] = R"({"cmd":"open","url":"https://a"})";
// Some user other than the one running the tests.
constexpr uid_t kOtherUser = 4242;

class SharedCommandFile : public BridgeTest {
 protected:
  SharedCommandFile() {
    statusPath = (dir.path() / "status.json").u16string();
    cmd = dir.path() / "status.json.cmd";
  }
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

  sim::TempDir dir;
  fs::path cmd;
  platform::ScopedFacility<platform::FileSystem> realFiles{platform::realFacility<platform::FileSystem>()};
};

TEST_F(SharedCommandFile, OnlyARegularFileOfTheUsersOwnIsRun) {
  const fs::path ours = dir.path() / "ours.txt";
  write(ours, std::string(kOpenA) + "\n");
  struct Case {
    const char* what;
    void (*place)(const fs::path& cmd, const fs::path& ours);
    bool asAdministrator = false;  // only the administrator can give a file to another user
  } cases[] = {
      {"another user's file",
       [](const fs::path& c, const fs::path&) {
         write(c, std::string(kOpenA) + "\n");
         ASSERT_EQ(::chown(c.c_str(), kOtherUser, kOtherUser), 0);
       },
       true},
      {"a link to a file of ours", [](const fs::path& c, const fs::path& o) { fs::create_symlink(o, c); }},
      {"a FIFO", [](const fs::path& c, const fs::path&) { ASSERT_EQ(::mkfifo(c.c_str(), 0666), 0); }},
      {"a folder", [](const fs::path& c, const fs::path&) { fs::create_directory(c); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.asAdministrator && ::geteuid() != 0) continue;
    c.place(cmd, ours);
    auto done = std::async(std::launch::async, [&] { processCommandFile(context()); });
    if (done.wait_for(5s) != std::future_status::ready) {
      // Let the stuck open return, so that the test can end.
      const int writer = ::open(cmd.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << "the main loop waited on the command file";
    }
    done.get();
    EXPECT_TRUE(shell.record().opens.empty());
    EXPECT_TRUE(fs::exists(fs::symlink_status(cmd))) << "removed what was not ours";
    EXPECT_EQ(fs::file_size(ours), sizeof kOpenA);
    fs::remove(cmd);
  }

  // The user's own file still runs and goes.
  write(cmd, std::string(kOpenA) + "\n");
  processCommandFile(context());
  EXPECT_EQ(shell.record().opens, std::vector<std::u16string>{u"https://a"});
  EXPECT_FALSE(fs::exists(cmd));
}

}  // namespace
}  // namespace korvel
