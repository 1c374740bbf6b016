#include "shell/webhost/page_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace korvel::webhost {
namespace {

namespace fs = std::filesystem;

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
  std::optional<std::string> read(const std::string& relative) const { return readPageFile(page().string(), relative); }

  korvel::sim::TempDir dir_;
};

TEST_F(PageFiles, ServesRegularFilesInsideTheFolder) {
  EXPECT_EQ(read("index.html"), "<p>page</p>");
  EXPECT_EQ(read("assets/app.js"), "let a;");
  write(page() / "empty.css", "");
  EXPECT_EQ(read("empty.css"), "");
}

TEST_F(PageFiles, RefusesFoldersMissingFilesAndLinksLeadingOut) {
  fs::create_symlink(dir_.path() / "outside" / "secret.txt", page() / "secret.txt");
  fs::create_directory_symlink(dir_.path() / "outside", page() / "out");
  fs::create_symlink("../page-sibling.txt", page() / "sibling.txt");
  EXPECT_EQ(read("assets"), std::nullopt);  // no listing
  EXPECT_EQ(read(""), std::nullopt);
  EXPECT_EQ(read("missing.js"), std::nullopt);
  EXPECT_EQ(read("secret.txt"), std::nullopt);
  EXPECT_EQ(read("out/secret.txt"), std::nullopt);
  EXPECT_EQ(read("sibling.txt"), std::nullopt);
  // A folder whose name begins like the page folder's is still outside.
  fs::create_directories(dir_.path() / "page2");
  write(dir_.path() / "page2" / "x.txt", "x");
  fs::create_symlink(dir_.path() / "page2" / "x.txt", page() / "x.txt");
  EXPECT_EQ(read("x.txt"), std::nullopt);
}

TEST_F(PageFiles, FollowsLinksThatStayInside) {
  fs::create_symlink("assets/app.js", page() / "app.js");
  EXPECT_EQ(read("app.js"), "let a;");
  // The page folder itself may be reached through a link.
  fs::create_directory_symlink(page(), dir_.path() / "linked-page");
  EXPECT_EQ(readPageFile((dir_.path() / "linked-page").string(), "index.html"), "<p>page</p>");
}

TEST_F(PageFiles, MissingFolderServesNothing) {
  EXPECT_EQ(readPageFile((dir_.path() / "nowhere").string(), "index.html"), std::nullopt);
  EXPECT_NE(placeholderPage().find("WebSocket"), std::string::npos);
}

}  // namespace
}  // namespace korvel::webhost
