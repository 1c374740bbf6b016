// The main window "VXKorvelWindow": its class, first placement and dark
// caption, the window procedure with the 33 ms timer, the ShellHost that the
// command dispatch and the periodic work reach the window, the page and the
// tray through, and the WebViewWindow the web view host reaches it through:
// work run after a WebView2 handler has returned, and the message shown where
// the page would be when there is none.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "bridge/shell_host.h"
#include "engine/engine.h"
#include "engine/engine_worker.h"
#include "shell/periodic_work.h"
#include "shell/tray_icon_win.h"
#include "shell/webview_host.h"

namespace korvel {

inline constexpr UINT_PTR kTimerId = 1;
// While the shell does not take the tray icon: every 2 s for a minute.
inline constexpr UINT_PTR kTrayRetryTimerId = 2;
inline constexpr UINT kTrayRetryMs = 2000;
inline constexpr ULONGLONG kTrayRetryForMs = 60000;
// Posted to the window when no web view could be started.
inline constexpr UINT kShowMissingRuntimeMessage = WM_APP + 2;
// Posted for each piece of work that runSoon queued.
inline constexpr UINT kRunSoonMessage = WM_APP + 3;
inline constexpr int kTryAgainButtonId = 100;

class MainWindow final : public ShellHost, public WebViewWindow {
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

  // WebViewWindow.
  webview2::WindowHandle handle() override { return window_; }
  webview2::WebViewRect clientRect() override;
  void runSoon(std::function<void()> work) override;
  void showPageMessage(PageMessage message) override;

  void showMainWindow();

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT onMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void onClose();
  void onTrayEvent(UINT event, WPARAM wParam);
  void showTrayMenu(POINT at);
  void retryTrayIcon();
  void applyDarkCaption();
  void runOneSoon();
  void layoutPageMessage();

  HINSTANCE instance_;
  Engine& engine_;
  EngineWorker& worker_;
  std::u16string homeDir_;
  PeriodicWork work_;
  HWND window_ = nullptr;
  HBRUSH background_ = nullptr;
  std::unique_ptr<TrayIcon> tray_;
  std::unique_ptr<WebViewHost> webView_;
  std::deque<std::function<void()>> soon_;
  ULONGLONG trayRetryUntil_ = 0;
  PageMessage pageMessage_ = PageMessage::None;
  HWND messageLabel_ = nullptr;
  HWND tryAgainButton_ = nullptr;
  HFONT messageFont_ = nullptr;
  UINT showMessage_ = 0;
  UINT taskbarCreated_ = 0;
  bool messagesRegistered_ = false;
};

}  // namespace korvel
