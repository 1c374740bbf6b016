// The status file in a folder that other users can write in: the user is
// told so once, by a warning notice, since anyone who can write there could
// change what the file shows and get in the way of the command file.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/notices.h"
#include "platform/files.h"
#include "sim/engine_builder.h"
#include "support/temp_dir.h"
#include "traffic/status_file.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

TEST(StatusFileShared, AFolderOthersCanWriteInIsToldOnce) {
  sim::EngineBuilder built;
  // Some user other than the one running the tests.
  constexpr uid_t kOtherUser = 4242;
  struct Case {
    const char* what;
    mode_t mode;
    uid_t owner;  // 0: the user's own
    bool told;
  } cases[] = {
      {"the user's alone", 0700, 0, false},         {"readable by all", 0755, 0, false},
      {"writable by all", 0777, 0, true},           {"writable by all, sticky like /tmp", 01777, 0, true},
      {"writable by another group", 0770, 0, true}, {"another user's", 0755, kOtherUser, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the administrator can give a folder to another user or group.
    if ((c.owner != 0 || c.mode == 0770) && ::geteuid() != 0) continue;
    (void)notices().drain();
    sim::TempDir dir;
    const fs::path folder = dir.path() / "shared";
    fs::create_directory(folder);
    // "Another group": one that is not the user's own.
    ASSERT_EQ(
        ::chown(folder.c_str(), c.owner == 0 ? ::geteuid() : c.owner, c.mode == 0770 ? ::getegid() + 1 : ::getegid()),
        0);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    statusPath = (folder / "status.json").u16string();
    writeStatusFile(built.engine);
    writeStatusFile(built.engine);
    const std::vector<std::u16string> told = notices().drain();
    if (c.told) {
      ASSERT_EQ(told.size(), 1u);
      EXPECT_NE(told[0].find(u"\"kind\":\"warning\""), std::u16string::npos);
      EXPECT_NE(told[0].find(folder.u16string() + u", where the status file is"), std::u16string::npos);
    } else {
      EXPECT_TRUE(told.empty());
    }
    EXPECT_TRUE(fs::exists(folder / "status.json"));
  }
  statusPath.clear();
}

}  // namespace
}  // namespace korvel
