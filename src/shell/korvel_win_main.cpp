// korvel.exe: decides where the data lives, keeps one Korvel per data
// folder, creates the worker, the window, the tray icon and the web view,
// runs the message loop and shuts the engine down within a bounded time.
#include <windows.h>

#include <memory>
#include <string>

#include "base/notices.h"
#include "base/request_flags.h"
#include "engine/engine.h"
#include "engine/engine_worker.h"
#include "platform/com.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "settings/migration.h"
#include "shell/main_window_win.h"
#include "shell/quit_switch_win.h"
#include "shell/start_options.h"
#include "shell/webview_finder.h"
#include "traffic/status_file.h"

namespace {

using namespace korvel;

// The program's one engine, with static storage duration.
Engine engine;

const wchar_t* wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

std::u16string defaultHomeFolder() {
  auto roaming = platform::paths().roamingAppData();
  return (roaming ? *roaming : std::u16string()) + u"\\Korvel";
}

// "--quit": asks the Korvel of this data folder to quit and waits until it
// has ended (the installer and the uninstaller rely on it). Nothing is
// created or migrated on the way.
int quitRunningInstance(const StartEnvironment& env) {
  return quitRunningKorvel(env.home ? *env.home : defaultHomeFolder());
}

void reportComFailure(platform::HResult hr) {
  ::MessageBoxW(nullptr, wide(comFailureText(hr)), L"Korvel", MB_ICONERROR | MB_OK);
}

// Ends the process without running static destructors or waiting for
// other threads.
[[noreturn]] void endProcessNow() {
  ::TerminateProcess(::GetCurrentProcess(), 0);
  ::ExitProcess(0);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int) {
  ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);  // the context value -4

  const std::u16string command =
      commandLine != nullptr ? std::u16string(reinterpret_cast<const char16_t*>(commandLine)) : std::u16string();
  bool startHidden = commandLineAsksTray(command);

  StartEnvironment env = readStartEnvironment();
  if (hasQuitSwitch()) return quitRunningInstance(env);
  std::u16string homeDir;
  const bool homeGiven = env.home.has_value();
  if (homeGiven) {
    homeDir = *env.home;
  } else {
    homeDir = defaultHomeFolder();
    platform::files().createFolder(homeDir);
    migrateFromFennmoor(homeDir);
  }
  platform::files().createFolder(homeDir);
  if (env.statusPath) statusPath = *env.statusPath;
  startHidden = startHidden || env.hidden;

  HANDLE instanceMutex = ::CreateMutexW(nullptr, TRUE, wide(instanceMutexName(homeDir)));
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    showRunningKorvel(homeDir);
    if (instanceMutex != nullptr) ::CloseHandle(instanceMutex);
    return 0;
  }
  auto releaseInstance = [&instanceMutex] {
    if (instanceMutex == nullptr) return;
    ::ReleaseMutex(instanceMutex);
    ::CloseHandle(instanceMutex);
    instanceMutex = nullptr;
  };

  const platform::HResult comResult = platform::com().initialize(platform::Apartment::SingleThreaded);
  if (platform::failed(comResult)) {
    reportComFailure(comResult);
    releaseInstance();
    return 1;
  }

  for (const std::u16string& problem : env.problems) postNotice(u"error", problem);

  auto worker = std::make_unique<EngineWorker>();
  auto window = std::make_unique<MainWindow>(instance, engine, *worker, homeDir);
  if (!window->create()) {
    window.reset();
    worker.reset();
    releaseInstance();
    platform::com().uninitialize();
    return 1;
  }
  window->addTrayIcon();
  window->work().postStartJob();
  HWND mainWindow = static_cast<HWND>(window->handle());
  if (!startHidden) ::ShowWindow(mainWindow, SW_SHOWDEFAULT);

  const auto exePath = platform::executablePathOfAnyLength();
  const std::u16string exeDir = exePath ? folderOfPath(*exePath) : std::u16string();
  if (!window->webView().create(findWebView(exeDir), WebViewPlaces{homeDir, homeGiven, exeDir})) {
    ::PostMessageW(mainWindow, kShowMissingRuntimeMessage, 0, 0);
  }
  window->startTimer();

  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }

  window->webView().release();
  const bool stopped = window->work().shutdown(kShutdownWait);
  releaseInstance();
  // A MIDI service restart still running uses the engine from its own
  // thread; static destructors must not pull the engine away under it.
  if (!stopped || restartInProgress.load()) endProcessNow();

  window.reset();
  worker.reset();
  platform::com().uninitialize();
  return 0;
}
