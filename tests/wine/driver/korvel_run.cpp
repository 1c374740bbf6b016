/*
 * Stages copies of the built program, starts them with a controlled environment and shuts them
 * down. A CaseFolder supplies the folders and the variables that a KorvelRun is started with, and
 * passes commands through a file that the program takes away. The deployment is staged once, on
 * first use, and shared by the runs after that. A KorvelRun should be destroyed before its
 * CaseFolder, because Windows does not delete files a live process holds open; declaring the
 * folder first gives that order.
 */
#include "driver/korvel_run.h"

#include <atomic>
#include <fstream>
#include <sstream>

#include "driver/desktop.h"

namespace korvel::wine {

namespace fs = std::filesystem;

std::uint64_t homeHash(const std::wstring& home) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (const wchar_t unit : home) {
    // Low byte before high byte, so 'A' (0x0041) feeds in 0x41 and then 0x00. Swapping them would
    // change the hash.
    for (const unsigned byte : {static_cast<unsigned>(unit) & 0xFFu, (static_cast<unsigned>(unit) >> 8) & 0xFFu}) {
      hash ^= byte;
      hash *= 0x100000001B3ull;
    }
  }
  return hash;
}

std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  // The first call measures and the second fills. The length is passed without a terminator, so n
  // counts none; empty text is handled above because the API rejects a length of 0.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// A file that is missing or cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool writeFileAtomic(const fs::path& path, const std::string& bytes) {
  const fs::path temporary = path.wstring() + L".writing";
  {
    // The inner scope closes the stream before the move, which would otherwise meet a file still
    // open for writing.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) return false;
  }
  // The rename puts the finished file in place in one step, so a reader polling for the name does
  // not find it half written.
  return ::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

namespace {

fs::path ownFolder() {
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(std::wstring(self, n)).parent_path();
}

fs::path freshFolder(const std::string& kind) {
  // Separates folders made within the same tick, which the process id and the tick alone would
  // not.
  static std::atomic<int> serial{0};
  // Wine gives the test program the same process id run after run, so the
  // tick keeps the names of two runs apart.
  const fs::path folder =
      fs::temp_directory_path() / ("korvel-wine-" + kind + "-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                   std::to_string(::GetTickCount64()) + "-" + std::to_string(serial.fetch_add(1)));
  fs::create_directories(folder);
  return folder;
}

void copyDeployment(const fs::path& build, const fs::path& to) {
  fs::create_directories(to);
  // This overload throws when the program is missing, so staging stops there; the web folder is
  // optional.
  fs::copy_file(build / "korvel.exe", to / "korvel.exe", fs::copy_options::overwrite_existing);
  std::error_code ec;
  if (fs::exists(build / "web")) fs::copy(build / "web", to / "web", fs::copy_options::recursive, ec);
}

// Owns the staged copies for the life of the test program. It expects the test program one folder
// below the build: build\tests\x.exe makes build\tests the source of the fake libraries and build
// the source of the program.
struct StagedDeployment {
  Deployment deployment;
  fs::path root;
  StagedDeployment() {
    const fs::path tests = ownFolder();
    const fs::path build = tests.parent_path();
    root = freshFolder("deploy");
    deployment.fakeLoader = tests / "fake" / "WebView2Loader.dll";
    deployment.fakeVd = tests / "fake" / "vdVirtualMIDI64.dll";
    deployment.withLoader = root / "with-loader";
    deployment.bare = root / "bare";
    copyDeployment(build, deployment.withLoader);
    copyDeployment(build, deployment.bare);
    fs::copy_file(deployment.fakeLoader, deployment.withLoader / "WebView2Loader.dll");
  }
  ~StagedDeployment() {
    // The error code overload keeps a file that cannot be deleted from throwing out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Windows ignores case in variable names, so the first seven characters are compared in upper
// case: "Korvel_Home=x" counts as well.
bool isKorvelVariable(const std::wstring& entry) {
  std::wstring upper = entry.substr(0, 7);
  for (auto& c : upper) c = static_cast<wchar_t>(::towupper(c));
  return upper == L"KORVEL_";
}

// Builds the layout CreateProcessW expects, each entry ended by a null and one more null after the
// last: A=1, null, B=2, null, null. The walk over the test's own block stops at that empty entry.
std::vector<wchar_t> environmentBlock(const Environment& extra) {
  std::vector<wchar_t> block;
  wchar_t* own = ::GetEnvironmentStringsW();
  for (const wchar_t* p = own; *p != L'\0'; p += wcslen(p) + 1) {
    const std::wstring entry(p);
    if (isKorvelVariable(entry)) continue;
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(L'\0');
  }
  ::FreeEnvironmentStringsW(own);
  for (const auto& [name, value] : extra) {
    const std::wstring entry = name + L"=" + value;
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

}  // namespace

const Deployment& Deployment::get() {
  // Built on the first call and removed at program exit, so runs started from it must have ended
  // by then.
  static StagedDeployment staged;
  return staged.deployment;
}

KorvelRun::KorvelRun(const fs::path& folder, const std::wstring& arguments, const Environment& environment,
                     const fs::path& workingFolder) {
  const fs::path exe = folder / "korvel.exe";
  // The arguments follow the closing quote directly, so they must bring their own leading space.
  // CreateProcessW may write into the command line, hence a modifiable string.
  std::wstring command = L"\"" + exe.wstring() + L"\"" + arguments;
  std::vector<wchar_t> block = environmentBlock(environment);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // The flag tells the system that the block holds wide characters. On failure info_ stays zeroed,
  // which is what started() tests.
  if (!::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                        workingFolder.c_str(), &startup, &info_))
    info_ = {};
}

KorvelRun::~KorvelRun() {
  // Comes before the handles are closed, because end() waits on the process handle and may
  // terminate through it.
  end();
  if (info_.hProcess != nullptr) {
    ::CloseHandle(info_.hProcess);
    ::CloseHandle(info_.hThread);
  }
}

bool KorvelRun::running() const { return started() && ::WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }

bool KorvelRun::waitExit(std::chrono::milliseconds timeout, DWORD* exitCode) const {
  if (!started()) return false;
  // A zero timeout only polls. The exit code is written only when the process has ended.
  if (::WaitForSingleObject(info_.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return false;
  if (exitCode != nullptr) ::GetExitCodeProcess(info_.hProcess, exitCode);
  return true;
}

HWND KorvelRun::mainWindow(std::chrono::milliseconds timeout) const {
  HWND window = nullptr;
  // Also stops when the process ends, so a crash at startup returns null at once instead of using
  // up the timeout.
  waitUntil([&] { return (window = findTopLevel(pid(), L"VXKorvelWindow")) != nullptr || !running(); }, timeout);
  return window;
}

// Goes from gentle to forceful: up to three message boxes get two seconds each, then the window is
// asked to close and the process has eight seconds before it is killed. Calling it again after the
// process has ended does nothing, and the handles stay open for reading the exit code.
void KorvelRun::end() {
  if (!running()) return;
  // Modal message boxes first, so the window can take the messages.
  for (int i = 0; i < 3; ++i) {
    const MessageBoxView box = findMessageBox(pid());
    if (box.window == nullptr) break;
    box.pressOk();
    // Without this wait the next round could find the same box still closing.
    waitUntil([&] { return !::IsWindow(box.window); }, 2s);
  }
  if (HWND window = findTopLevel(pid(), L"VXKorvelWindow")) {
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 2000, &ignored);
    ::PostMessageW(window, WM_CLOSE, 0, 0);
  }
  if (waitExit(8s)) return;
  ::TerminateProcess(info_.hProcess, 1);
  ::WaitForSingleObject(info_.hProcess, 5000);
}

CaseFolder::CaseFolder() : path_(freshFolder("case")) {
  fs::create_directories(home());
  fs::create_directories(page());
}

CaseFolder::~CaseFolder() {
  // Through the long-path form, since cases may nest folders beyond 260.
  std::error_code ec;
  fs::remove_all(L"\\\\?\\" + path_.wstring(), ec);
}

Environment CaseFolder::environment() const {
  return {{L"KORVEL_HOME", home().wstring()},
          {L"KORVEL_STATUS", status().wstring()},
          {L"KORVEL_FAKE_WEBVIEW", page().wstring()}};
}

bool CaseFolder::sendCommands(const std::string& lines, std::chrono::milliseconds timeout) const {
  // The file sits beside the status file, as status.json.cmd. Both waits get the full timeout, so
  // a call can take twice as long as it says.
  const fs::path file = status().wstring() + L".cmd";
  // A batch still waiting would be replaced, so wait for it to be taken.
  if (!waitUntil([&] { return !fs::exists(file); }, timeout)) return false;
  if (!writeFileAtomic(file, lines)) return false;
  return waitUntil([&] { return !fs::exists(file); }, timeout);
}

}  // namespace korvel::wine
