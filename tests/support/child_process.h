// Starting this same test program again as a child process, so a test can
// kill it in the middle of its work.
#pragma once

#include <string>

namespace korvel::sim {

class ChildProcess {
 public:
  // Runs this test program with only `testName` selected and the variable
  // KORVEL_TEST_CHILD set to `role`.
  ChildProcess(const std::string& testName, const std::string& role);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const;
  // Kills the child at once and waits until it is gone.
  void kill();

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace korvel::sim
