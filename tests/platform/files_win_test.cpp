// Windows files in a folder that other users can write in: what another user
// left at the name of the temporary file is neither written through nor in
// the way, and the command file is read only when it is a plain disk file.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/text_files.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace korvel::platform {
namespace {

namespace fs = std::filesystem;

const wchar_t* wide(const fs::path& p) { return p.c_str(); }

std::string contentOf(const fs::path& p) { return platform::files().readAll(p.u16string()).value_or("<missing>"); }

TEST(WindowsFilesShared, WhatStandsAtTheOldTemporaryNameIsNotUsed) {
  sim::TempDir dir;
  const fs::path status = dir.path() / "status.json";
  const fs::path tmp = dir.path() / "status.json.tmp";

  // Held open without sharing, as another user's program would: a write
  // through that name could never succeed.
  {
    std::ofstream(tmp) << "theirs";
    HANDLE held = ::CreateFileW(wide(tmp), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(writeFileAtomic(status.u16string(), u"{\"new\":1}"));
    ::CloseHandle(held);
    EXPECT_EQ(contentOf(status), "{\"new\":1}");
    EXPECT_EQ(contentOf(tmp), "theirs");
    fs::remove(tmp);
  }

  // A link there, where Windows lets it be made (it takes a privilege on
  // some systems), is not written through.
  const fs::path victim = dir.path() / "victim.txt";
  std::ofstream(victim) << "the user's own data";
  if (::CreateSymbolicLinkW(wide(tmp), wide(victim), 0) == 0) GTEST_SKIP() << "no symbolic links here";
  EXPECT_TRUE(writeFileAtomic(status.u16string(), u"{\"newer\":1}"));
  EXPECT_EQ(contentOf(victim), "the user's own data");
  EXPECT_EQ(contentOf(status), "{\"newer\":1}");

  // Nor is a link at the command file's name followed.
  const fs::path cmd = dir.path() / "status.json.cmd";
  ASSERT_NE(::CreateSymbolicLinkW(wide(cmd), wide(victim), 0), 0);
  EXPECT_EQ(files().readOwnFile(cmd.u16string()), std::nullopt);
}

TEST(WindowsFilesShared, OnlyAPlainFileIsReadAsTheCommandFile) {
  sim::TempDir dir;
  const fs::path cmd = dir.path() / "status.json.cmd";
  std::ofstream(cmd, std::ios::binary) << "{\"cmd\":\"quit\"}\n";
  EXPECT_EQ(files().readOwnFile(cmd.u16string()), "{\"cmd\":\"quit\"}\n");
  fs::remove(cmd);
  fs::create_directory(cmd);
  EXPECT_EQ(files().readOwnFile(cmd.u16string()), std::nullopt);
  EXPECT_EQ(files().readOwnFile((dir.path() / "missing.cmd").u16string()), std::nullopt);
}

TEST(WindowsFilesShared, AFailedReplaceLeavesNoTemporaryFile) {
  sim::TempDir dir;
  // A folder that holds a file cannot be replaced by a file.
  fs::create_directories(dir.path() / "busy.json" / "inside");
  EXPECT_FALSE(writeFileAtomic((dir.path() / "busy.json").u16string(), u"x"));
  for (const auto& e : fs::directory_iterator(dir.path())) {
    EXPECT_NE(e.path().extension(), ".tmp") << e.path() << " left behind";
  }
}

}  // namespace
}  // namespace korvel::platform
