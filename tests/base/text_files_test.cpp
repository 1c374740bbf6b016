#include "base/text_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

void writeBytes(const std::u16string& path, const std::string& bytes) {
  ASSERT_TRUE(platform::files().writeDurable(path, bytes));
}

std::string readBytes(const std::u16string& path) { return platform::files().readAll(path).value_or("<missing>"); }

TEST(ReadUtf8File, DropsTheMarkAndReplacesInvalidBytes) {
  sim::TempDir dir;
  struct Case {
    const char* label;
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"only the mark", "\xEF\xBB\xBF", u""},
      {"mark then object", "\xEF\xBB\xBF{}", u"{}"},
      {"two bytes", "{}", u"{}"},
      {"FF inside", "{\"a\xFF\":1}", u"{\"a\uFFFD\":1}"},
      {"beyond U+FFFF", "\xF0\x9F\x8E\xB9", u"\U0001F3B9"},
      {"empty", "", u""},
  };
  for (const auto& c : cases) {
    const auto path = dir.file("in.json");
    writeBytes(path, c.bytes);
    EXPECT_EQ(readUtf8File(path), c.text) << c.label;
  }
  EXPECT_EQ(readUtf8File(dir.file("missing.json")), u"");
}

TEST(WriteFileAtomic, WritesUtf8WithoutMarkThroughATemporaryFile) {
  sim::TempDir dir;
  const auto path = dir.file("settings.json");
  ASSERT_TRUE(writeFileAtomic(path, u"{\"name\":\"\U0001F3B9\"}"));
  EXPECT_EQ(readBytes(path), "{\"name\":\"\xF0\x9F\x8E\xB9\"}");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary file left

  ASSERT_TRUE(writeFileAtomic(path, std::u16string(1, char16_t(0xD800))));
  EXPECT_EQ(readBytes(path), "\xEF\xBF\xBD");  // a lone half becomes U+FFFD

  ASSERT_TRUE(writeFileAtomic(path, u""));
  EXPECT_EQ(readBytes(path), "");
}

TEST(WriteFileAtomic, AFailedReplaceLeavesTheTargetAndNoTemporaryFile) {
  sim::TempDir dir;
  const auto path = dir.file("status.json");
  ASSERT_TRUE(writeFileAtomic(path, u"old"));
  // Something left at the name a temporary file once had is in nobody's way.
  ASSERT_TRUE(platform::files().createFolder(path + u".tmp"));
  EXPECT_TRUE(writeFileAtomic(path, u"new"));
  EXPECT_EQ(readBytes(path), "new");

  // A folder holding a file cannot be replaced by a file.
  std::filesystem::create_directories(dir.path() / "busy.json" / "inside");
  EXPECT_FALSE(writeFileAtomic(dir.file("busy.json"), u"x"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "busy.json"));
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_FALSE(e.is_regular_file() && e.path().extension() == ".tmp") << e.path() << " left behind";
  }
  EXPECT_FALSE(writeFileAtomic(dir.file("no-such-folder/status.json"), u"x"));
}

// The child's side of the kill test: writes one of two whole documents over
// and over until it is killed.
TEST(AtomicWriteChild, WritesUntilKilled) {
  const char* role = std::getenv("KORVEL_TEST_CHILD");
  if (role == nullptr) GTEST_SKIP() << "runs only as the child of WriteFileAtomic.SurvivesBeingKilled";
  const std::u16string path = utf8ToUtf16(role);
  const std::u16string a(40000, u'a'), b(70000, u'b');
  for (unsigned i = 0;; ++i) writeFileAtomic(path, (i & 1) ? b : a);
}

TEST(WriteFileAtomic, SurvivesBeingKilledInTheMiddleOfAWrite) {
  sim::TempDir dir;
  const auto path = dir.file("settings.json");
  const std::string a(40000, 'a'), b(70000, 'b');
  ASSERT_TRUE(writeFileAtomic(path, utf8ToUtf16(a)));
  for (int round = 0; round < 6; ++round) {
    korvel::sim::ChildProcess child("AtomicWriteChild.WritesUntilKilled", utf16ToUtf8(path));
    ASSERT_TRUE(child.started());
    // Let it get going for a varying while, then kill it wherever it is.
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + 37 * round));
    child.kill();
    const std::string now = readBytes(path);
    EXPECT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
  }
}

}  // namespace
}  // namespace korvel
