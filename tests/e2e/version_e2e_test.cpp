// Both command-line programs answer "--version" with the project's version
// number, the one in CMakeLists.txt, and start nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "korvel_version.h"

namespace {

// Runs a command line and returns what it wrote to standard output, with
// its exit status.
std::string runAndRead(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return out;
  }
  char buffer[256];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  status = ::pclose(pipe);
  return out;
}

TEST(ProgramVersion, BothProgramsPrintTheProjectsVersion) {
  for (const std::string program : {"korvel", "korvelctl"}) {
    SCOPED_TRACE(program);
    int status = 0;
    // A headless korvel that went on past "--version" would run until the
    // time-out, in a home folder of its own.
    const std::string out = runAndRead(
        "KORVEL_HOME=\"$(mktemp -d)\" timeout 10 " + std::string(KORVEL_PROGRAM_DIR) + "/" + program + " --version",
        status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, program + " " + KORVEL_VERSION + "\n");
  }
}

}  // namespace
