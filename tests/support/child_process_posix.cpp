/*
 * Forks the test program and replaces the child with a fresh run of the same executable, then
 * kills and reaps it on request or at destruction.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/child_process.h"

namespace korvel::sim {

struct ChildProcess::Impl {
  pid_t pid = -1;
};

ChildProcess::ChildProcess(const std::string& testName, const std::string& role) : impl_(new Impl) {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  // readlink writes no terminator; the byte held back above leaves room for it.
  self[n] = 0;
  const std::string filter = "--gtest_filter=" + testName;
  impl_->pid = ::fork();
  if (impl_->pid == 0) {
    ::setenv("KORVEL_TEST_CHILD", role.c_str(), 1);
    ::execl(self, self, filter.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
}

ChildProcess::~ChildProcess() {
  kill();
  delete impl_;
}

bool ChildProcess::started() const { return impl_->pid > 0; }

void ChildProcess::kill() {
  if (impl_->pid <= 0) return;
  ::kill(impl_->pid, SIGKILL);
  int status = 0;
  ::waitpid(impl_->pid, &status, 0);
  // Makes a second kill, such as the destructor's, do nothing instead of signalling a pid the
  // system may have reused.
  impl_->pid = -1;
}

}  // namespace korvel::sim
