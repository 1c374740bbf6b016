// The main window "VXKorvelWindow": its class, first placement and dark
// caption, the window procedure with the 33 ms timer, and the ShellHost that
// the command dispatch and the periodic work reach the window, the page and
// the tray through.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "engine/engine.h"
#include "engine/engine_worker.h"
#include "shell/periodic_work.h"
#include "bridge/shell_host.h"
#include "shell/tray_icon_win.h"
#include "shell/webview_host.h"

namespace korvel {

inline constexpr UINT_PTR kTimerId = 1;
// Posted to the window when no web view could be started.
inline constexpr UINT kShowMissingRuntimeMessage = WM_APP + 2;

class MainWindow final : public ShellHost {
 public:
  MainWindow(HINSTANCE instance, Engine& engine, EngineWorker& worker, std::u16string homeDir);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Registers the class and creates the window, not yet shown. False when
  // the window could not be made.
  bool create();
  void addTrayIcon();
  void startTimer();
  HWND handle() const { return window_; }
  PeriodicWork& work() { return work_; }
  WebViewHost& webView() { return *webView_; }

  // ShellHost.
  bool pageExists() override;
  void postToPage(const std::u16string& json) override;
  bool windowVisible() override;
  void destroyMainWindow() override;
  platform::WindowHandle ownerWindow() override { return window_; }
  void setAutostart(bool on) override;
  void setTrayTip(const std::u16string& tip) override;

  void showMainWindow();

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT onMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void onClose();
  void onTrayEvent(UINT event);
  void showTrayMenu();
  void applyDarkCaption();
  webview2::WebViewRect clientRect();

  HINSTANCE instance_;
  Engine& engine_;
  EngineWorker& worker_;
  std::u16string homeDir_;
  PeriodicWork work_;
  HWND window_ = nullptr;
  std::unique_ptr<TrayIcon> tray_;
  std::unique_ptr<WebViewHost> webView_;
  UINT showMessage_ = 0;
  UINT taskbarCreated_ = 0;
  bool messagesRegistered_ = false;
};

// The message a second instance posts to every top-level window so that
// the running one shows itself.
UINT showMessageId();

}  // namespace korvel
