// One run of the real korvel.exe, started from a copy of the build's
// deployed folder, with its own environment, and ended for good when the
// test is done with it.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace korvel::wine {

using namespace std::chrono_literals;

// Copies of the deployed folder (korvel.exe with web\ beside it), made once
// per test program: one with the test build of WebView2Loader.dll beside the
// exe and one without it. The build's own folder is never touched.
struct Deployment {
  std::filesystem::path withLoader;
  std::filesystem::path bare;
  std::filesystem::path fakeLoader;  // the test build of WebView2Loader.dll
  std::filesystem::path fakeVd;      // the test build of vdVirtualMIDI64.dll
  static const Deployment& get();
};

using Environment = std::vector<std::pair<std::wstring, std::wstring>>;

class KorvelRun {
 public:
  // Starts folder\korvel.exe with `arguments` after the quoted program path
  // and the test's environment plus `environment` (every KORVEL_ variable
  // of the test's own environment left out), in `workingFolder`.
  KorvelRun(const std::filesystem::path& folder, const std::wstring& arguments, const Environment& environment,
            const std::filesystem::path& workingFolder);
  ~KorvelRun();
  KorvelRun(const KorvelRun&) = delete;
  KorvelRun& operator=(const KorvelRun&) = delete;

  bool started() const { return info_.hProcess != nullptr; }
  DWORD pid() const { return info_.dwProcessId; }
  HANDLE process() const { return info_.hProcess; }
  bool running() const;
  // False when the process is still running after `timeout`.
  bool waitExit(std::chrono::milliseconds timeout, DWORD* exitCode = nullptr) const;
  // The window of class "VXKorvelWindow", once it exists.
  HWND mainWindow(std::chrono::milliseconds timeout = 10s) const;
  // Ends the program the way the end of a session does (it saves and
  // removes its tray icon); kills it when that does not end it.
  void end();

 private:
  PROCESS_INFORMATION info_{};
};

// A folder of one test case, with the places the program is pointed at.
class CaseFolder {
 public:
  CaseFolder();
  ~CaseFolder();
  CaseFolder(const CaseFolder&) = delete;
  CaseFolder& operator=(const CaseFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path home() const { return path_ / "home"; }
  std::filesystem::path status() const { return path_ / "status.json"; }
  std::filesystem::path page() const { return path_ / "page"; }
  // KORVEL_HOME, KORVEL_STATUS and the fake web view's folder.
  Environment environment() const;

  // Writes the command file in one step and waits until the program took it.
  bool sendCommands(const std::string& lines, std::chrono::milliseconds timeout = 5s) const;

 private:
  std::filesystem::path path_;
};

// The 64-bit FNV-1a hash of a home folder's path as UTF-16LE bytes: what
// Korvel names its single-instance mutex after and expects in its show and
// quit messages.
std::uint64_t homeHash(const std::wstring& home);

std::wstring wide(const std::string& utf8);
std::string narrow(const std::wstring& text);
std::string readFile(const std::filesystem::path& path);
// Writes a temporary file beside `path` and moves it over `path`.
bool writeFileAtomic(const std::filesystem::path& path, const std::string& bytes);

}  // namespace korvel::wine
