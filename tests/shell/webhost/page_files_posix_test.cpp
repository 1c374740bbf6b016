#include "shell/webhost/page_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "support/temp_dir.h"

namespace korvel::webhost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr PathWalk kWalks[] = {PathWalk::Kernel, PathWalk::Components};
const char* walkName(PathWalk w) { return w == PathWalk::Kernel ? "kernel walk" : "walk by components"; }

std::size_t openDescriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

class PageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(page() / "assets");
    fs::create_directories(dir_.path() / "outside");
    write(page() / "index.html", "<p>page</p>");
    write(page() / "assets" / "app.js", "let a;");
    write(dir_.path() / "outside" / "secret.txt", "secret");
    write(dir_.path() / "page-sibling.txt", "sibling");
  }
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  fs::path page() const { return dir_.path() / "page"; }
  // The content when served, else nothing.
  std::optional<std::string> read(const std::string& relative, PathWalk walk) const {
    PageFile f = readPageFile(page().string(), relative, walk);
    if (f.status != PageFile::Status::Served) return std::nullopt;
    return std::move(f.content);
  }

  korvel::sim::TempDir dir_;
};

TEST_F(PageFiles, ServesRegularFilesInsideTheFolder) {
  write(page() / "empty.css", "");
  fs::create_directory_symlink(page(), dir_.path() / "linked-page");
  for (const PathWalk walk : kWalks) {
    SCOPED_TRACE(walkName(walk));
    EXPECT_EQ(read("index.html", walk), "<p>page</p>");
    EXPECT_EQ(read("assets/app.js", walk), "let a;");
    EXPECT_EQ(read("empty.css", walk), "");
    // The page folder itself may be reached through a link.
    EXPECT_EQ(readPageFile((dir_.path() / "linked-page").string(), "index.html", walk).content, "<p>page</p>");
  }
}

TEST_F(PageFiles, RefusesWhatIsNoPlainFileReachedWithoutALink) {
  fs::create_symlink(dir_.path() / "outside" / "secret.txt", page() / "secret.txt");
  fs::create_directory_symlink(dir_.path() / "outside", page() / "out");
  fs::create_symlink("../page-sibling.txt", page() / "sibling.txt");
  // Links that stay inside are refused too: a link is never followed.
  fs::create_symlink("assets/app.js", page() / "app.js");
  fs::create_directory_symlink("assets", page() / "linked-assets");
  write(page() / ".env", "KEY=1");
  fs::create_directories(page() / ".hidden_dir");
  write(page() / ".hidden_dir" / "f.txt", "hidden");
  fs::create_directories(page() / "page2");
  for (const PathWalk walk : kWalks) {
    SCOPED_TRACE(walkName(walk));
    for (const char* relative : {"assets", "", "missing.js", "secret.txt", "out/secret.txt", "sibling.txt", "app.js",
                                 "linked-assets/app.js", ".env", ".hidden_dir/f.txt", "assets/../index.html",
                                 "./index.html", "assets//app.js", "/etc/passwd", "page2"}) {
      EXPECT_EQ(readPageFile(page().string(), relative, walk).status, PageFile::Status::NotFound) << relative;
    }
  }
  EXPECT_EQ(readPageFile((dir_.path() / "nowhere").string(), "index.html").status, PageFile::Status::NotFound);
}

TEST_F(PageFiles, AFifoIsRefusedWithoutWaitingForAWriter) {
  const fs::path fifo = page() / "stream.js";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const PathWalk walk : kWalks) {
    SCOPED_TRACE(walkName(walk));
    auto result = std::async(std::launch::async, [&] { return readPageFile(page().string(), "stream.js", walk); });
    if (result.wait_for(5s) != std::future_status::ready) {
      // Let the stuck open return, so that the test can end.
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << "opening a FIFO waited for a writer";
    }
    EXPECT_EQ(result.get().status, PageFile::Status::NotFound);
  }
}

TEST_F(PageFiles, AFileOverTheLimitIsNeitherReadNorLeftOpen) {
  // Sparse: far more than memory, and it takes no room on the disk.
  const fs::path huge = page() / "huge.bin";
  write(huge, "");
  if (::truncate(huge.c_str(), std::int64_t{1} << 40) != 0) GTEST_SKIP() << "no sparse file of 1 TiB here";
  write(page() / "limit.bin", std::string(kMaxPageFileBytes, 'x'));
  const std::size_t before = openDescriptors();
  for (const PathWalk walk : kWalks) {
    SCOPED_TRACE(walkName(walk));
    EXPECT_EQ(readPageFile(page().string(), "huge.bin", walk).status, PageFile::Status::TooLarge);
    EXPECT_EQ(read("limit.bin", walk)->size(), kMaxPageFileBytes);
  }
  EXPECT_EQ(openDescriptors(), before);
}

// A folder of the page swapped again and again with a link to a folder
// outside, while the same file below it is read: no read may ever land
// outside, however the swap and the walk interleave.
TEST_F(PageFiles, AFolderSwappedForALinkDuringTheWalkNeverLeadsOut) {
  fs::create_directories(page() / "sub");
  write(page() / "sub" / "secret.txt", "inside");
  fs::create_directory_symlink(dir_.path() / "outside", page() / "swap");
  for (const PathWalk walk : kWalks) {
    SCOPED_TRACE(walkName(walk));
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      while (!stop.load())
        ::renameat2(AT_FDCWD, (page() / "sub").c_str(), AT_FDCWD, (page() / "swap").c_str(), RENAME_EXCHANGE);
    });
    int inside = 0, outside = 0;
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    for (int i = 0; i < 30000 && std::chrono::steady_clock::now() < deadline; ++i) {
      const auto content = read("sub/secret.txt", walk);
      if (content == "inside") ++inside;
      if (content == "secret") ++outside;
    }
    stop.store(true);
    swapper.join();
    EXPECT_EQ(outside, 0) << "reads that landed outside the folder, with " << inside << " inside";
    if (fs::is_symlink(page() / "sub")) {
      ::renameat2(AT_FDCWD, (page() / "sub").c_str(), AT_FDCWD, (page() / "swap").c_str(), RENAME_EXCHANGE);
    }
  }
}

}  // namespace
}  // namespace korvel::webhost
