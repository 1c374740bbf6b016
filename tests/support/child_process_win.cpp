/*
 * Starts the test program's own executable again with a test filter, then terminates it and closes
 * its handles on request or at destruction.
 */
#include <windows.h>

#include <string>

#include "support/child_process.h"

namespace korvel::sim {

struct ChildProcess::Impl {
  PROCESS_INFORMATION pi{};
  bool running = false;
};

ChildProcess::ChildProcess(const std::string& testName, const std::string& role) : impl_(new Impl) {
  wchar_t self[MAX_PATH];
  if (::GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return;
  // CreateProcessW may write to its command line, so it needs this modifiable string. The quotes
  // keep a path with spaces together.
  std::wstring cmd =
      L"\"" + std::wstring(self) + L"\" --gtest_filter=" + std::wstring(testName.begin(), testName.end());
  ::SetEnvironmentVariableW(L"KORVEL_TEST_CHILD", std::wstring(role.begin(), role.end()).c_str());
  // The child copies this process's environment when created, so the role is set only around that
  // call.
  STARTUPINFOW si{};
  si.cb = sizeof si;
  impl_->running = ::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &impl_->pi);
  ::SetEnvironmentVariableW(L"KORVEL_TEST_CHILD", nullptr);
}

ChildProcess::~ChildProcess() {
  kill();
  delete impl_;
}

bool ChildProcess::started() const { return impl_->running; }

void ChildProcess::kill() {
  if (!impl_->running) return;
  ::TerminateProcess(impl_->pi.hProcess, 1);
  ::WaitForSingleObject(impl_->pi.hProcess, INFINITE);
  ::CloseHandle(impl_->pi.hProcess);
  ::CloseHandle(impl_->pi.hThread);
  // A later kill then returns early and does not close the handles twice.
  impl_->running = false;
}

}  // namespace korvel::sim
