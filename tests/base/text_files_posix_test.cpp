// The atomic write in a folder that other users can write in, as the status
// file's folder may be: whatever another user put at the name of the
// temporary file is neither followed nor waited for. The settings file and
// the status file are both written this way.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "base/text_files.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string contentOf(const fs::path& p) { return platform::files().readAll(p.u16string()).value_or("<missing>"); }

TEST(WriteFileAtomicShared, AnotherUsersLinkOrFifoAtTheTemporaryNameIsNotUsed) {
  sim::TempDir dir;
  const fs::path victim = dir.path() / "victim.txt";
  const fs::path status = dir.path() / "status.json";
  const fs::path tmp = dir.path() / "status.json.tmp";
  struct Case {
    const char* what;
    void (*place)(const fs::path& tmp, const fs::path& victim);
  } cases[] = {
      {"link to a file of ours", [](const fs::path& t, const fs::path& v) { fs::create_symlink(v, t); }},
      {"link to where a file would be made",
       [](const fs::path& t, const fs::path& v) { fs::create_symlink(v.parent_path() / "made.txt", t); }},
      {"FIFO", [](const fs::path& t, const fs::path&) { ASSERT_EQ(::mkfifo(t.c_str(), 0666), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(victim) << "the user's own data";
    fs::remove(tmp);
    c.place(tmp, victim);
    auto written = std::async(std::launch::async, [&] { return writeFileAtomic(status.u16string(), u"{\"new\":1}"); });
    int reader = -1;
    if (written.wait_for(5s) != std::future_status::ready) {
      // Let the stuck open return, so that the test can end; kept open
      // until the write is over, which would otherwise end on SIGPIPE.
      reader = ::open(tmp.c_str(), O_RDONLY | O_NONBLOCK);
      ADD_FAILURE() << "the write waited on what was at the temporary name";
    }
    EXPECT_TRUE(written.get());
    if (reader >= 0) ::close(reader);
    EXPECT_EQ(contentOf(victim), "the user's own data");
    EXPECT_FALSE(fs::exists(dir.path() / "made.txt"));
    EXPECT_EQ(contentOf(status), "{\"new\":1}");
    // Only the user can read it, whatever the umask.
    EXPECT_EQ(fs::status(status).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
}

}  // namespace
}  // namespace korvel
