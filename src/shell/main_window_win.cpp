#include "shell/main_window_win.h"

#include "base/request_flags.h"
#include "bridge/command_dispatch.h"
#include "bridge/hello_message.h"
#include "platform/dynlib.h"
#include "settings/autostart.h"
#include "settings/settings_file.h"
#include "shell/quit_switch_win.h"
#include "shell/start_options.h"

namespace korvel {

namespace {

constexpr wchar_t kWindowClass[] = L"VXKorvelWindow";
constexpr COLORREF kBackground = RGB(8, 11, 12);
constexpr COLORREF kCaption = RGB(14, 18, 19);
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
// DwmSetWindowAttribute's DWMWA_USE_IMMERSIVE_DARK_MODE and
// DWMWA_CAPTION_COLOR, which older SDK headers lack.
constexpr DWORD kDwmUseImmersiveDarkMode = 20;
constexpr DWORD kDwmCaptionColor = 35;

// One main window per process; the procedure finds it here.
MainWindow* theWindow = nullptr;

using DwmSetWindowAttributeFunction = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);

WindowPlacement firstPlacement() {
  const UINT dpi = ::GetDpiForSystem();
  RECT rect{0, 0, ::MulDiv(1180, static_cast<int>(dpi), 96), ::MulDiv(760, static_cast<int>(dpi), 96)};
  ::AdjustWindowRectExForDpi(&rect, kStyle, FALSE, 0, dpi);
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  return placeInWorkArea(rect.right - rect.left, rect.bottom - rect.top,
                         WorkArea{work.left, work.top, work.right, work.bottom});
}

}  // namespace

UINT showMessageId() { return ::RegisterWindowMessageW(L"VXKorvelShow"); }

MainWindow::MainWindow(HINSTANCE instance, Engine& engine, EngineWorker& worker, std::u16string homeDir)
    : instance_(instance),
      engine_(engine),
      worker_(worker),
      homeDir_(std::move(homeDir)),
      work_(engine, worker, *this, homeDir_) {}

MainWindow::~MainWindow() {
  if (theWindow == this) theWindow = nullptr;
}

bool MainWindow::create() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = 0;
  wc.lpfnWndProc = &MainWindow::windowProc;
  wc.hInstance = instance_;
  wc.hIcon = ::LoadIconW(instance_, MAKEINTRESOURCEW(kAppIconResource));
  wc.hIconSm = static_cast<HICON>(::LoadImageW(instance_, MAKEINTRESOURCEW(kAppIconResource), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
  wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = ::CreateSolidBrush(kBackground);
  wc.lpszClassName = kWindowClass;
  ::RegisterClassExW(&wc);

  theWindow = this;
  const WindowPlacement at = firstPlacement();
  window_ = ::CreateWindowExW(0, kWindowClass, L"Korvel", kStyle, at.x, at.y, at.width, at.height, nullptr, nullptr,
                              instance_, nullptr);
  if (window_ == nullptr) return false;
  applyDarkCaption();
  tray_ = std::make_unique<TrayIcon>(instance_, window_);
  webView_ = std::make_unique<WebViewHost>(
      window_, [this] { return clientRect(); },
      [this](std::u16string_view text) {
        handleCommand(CommandContext{engine_, worker_, *this}, text);
      });
  return true;
}

void MainWindow::applyDarkCaption() {
  // Loaded at run time so that a system without it keeps the default
  // caption; the library stays loaded.
  platform::ModuleHandle dwm = platform::dynlib().loadSystemLibrary(u"dwmapi.dll");
  if (dwm == nullptr) return;
  auto set =
      reinterpret_cast<DwmSetWindowAttributeFunction>(platform::dynlib().findSymbol(dwm, "DwmSetWindowAttribute"));
  if (set == nullptr) return;
  const DWORD dark = 1;
  set(window_, kDwmUseImmersiveDarkMode, &dark, sizeof(dark));
  const COLORREF caption = kCaption;
  set(window_, kDwmCaptionColor, &caption, sizeof(caption));
}

void MainWindow::addTrayIcon() { tray_->add(); }

void MainWindow::startTimer() { ::SetTimer(window_, kTimerId, kTimerMs, nullptr); }

webview2::WebViewRect MainWindow::clientRect() {
  RECT r{};
  ::GetClientRect(window_, &r);
  return {r.left, r.top, r.right, r.bottom};
}

bool MainWindow::pageExists() { return webView_ != nullptr && webView_->exists(); }

void MainWindow::postToPage(const std::u16string& json) {
  if (webView_ != nullptr) webView_->postJson(json);
}

bool MainWindow::windowVisible() { return window_ != nullptr && ::IsWindowVisible(window_) != FALSE; }

void MainWindow::destroyMainWindow() {
  if (window_ != nullptr) ::DestroyWindow(window_);
}

void MainWindow::setAutostart(bool on) { korvel::setAutostart(on); }

void MainWindow::setTrayTip(const std::u16string& tip) {
  if (tray_ != nullptr) tray_->setTip(tip);
}

void MainWindow::showMainWindow() {
  ::ShowWindow(window_, ::IsIconic(window_) ? SW_RESTORE : SW_SHOW);
  ::SetForegroundWindow(window_);
  webView_->setVisible(true);
}

void MainWindow::onClose() {
  if (!closeToTray.load() || quitting.load()) {
    ::DestroyWindow(window_);
    return;
  }
  ::ShowWindow(window_, SW_HIDE);
  webView_->setVisible(false);
  if (!trayHintShown.load()) {
    trayHintShown = true;
    saveRequested = true;
    tray_->showHint();
  }
}

void MainWindow::showTrayMenu() {
  switch (tray_->trackMenu(isAutostartOn())) {
    case kTrayMenuOpen: showMainWindow(); break;
    case kTrayMenuAutostart:
      korvel::setAutostart(!isAutostartOn());
      if (webView_->exists() && pageReady.load()) webView_->postJson(buildHello(engine_));
      break;
    case kTrayMenuQuit:
      quitting = true;
      ::DestroyWindow(window_);
      break;
    default: break;
  }
}

void MainWindow::onTrayEvent(UINT event) {
  switch (event) {
    case WM_CONTEXTMENU:
    case WM_RBUTTONUP: showTrayMenu(); break;
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK: showMainWindow(); break;
    default: break;
  }
}

LRESULT CALLBACK MainWindow::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (theWindow == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  return theWindow->onMessage(window, message, wParam, lParam);
}

LRESULT MainWindow::onMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DESTROY:
      ::KillTimer(window, kTimerId);
      saveSettings(engine_, homeDir_);
      if (tray_ != nullptr) tray_->remove();
      ::PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      if (webView_ != nullptr) webView_->resize();
      return 0;
    case WM_CLOSE: onClose(); return 0;
    case WM_QUERYENDSESSION: quitting = true; return 1;
    case WM_ENDSESSION:
      if (wParam != 0) saveSettings(engine_, homeDir_);
      return 0;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      const UINT dpi = ::GetDpiForWindow(window);
      RECT rect{0, 0, ::MulDiv(590, static_cast<int>(dpi), 96), ::MulDiv(380, static_cast<int>(dpi), 96)};
      ::AdjustWindowRectExForDpi(&rect, kStyle, FALSE, 0, dpi);
      info->ptMinTrackSize.x = rect.right - rect.left;
      info->ptMinTrackSize.y = rect.bottom - rect.top;
      return 0;
    }
    case WM_TIMER: work_.tick(); return 0;
    case WM_DPICHANGED: {
      const auto* r = reinterpret_cast<const RECT*>(lParam);
      ::SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOACTIVATE | SWP_NOZORDER);
      return 0;
    }
    case kShowMissingRuntimeMessage: webView_->showMissingRuntime(); return 0;
    case kTrayCallbackMessage: onTrayEvent(LOWORD(lParam)); return 0;
    default: break;
  }
  if (!messagesRegistered_) {
    messagesRegistered_ = true;
    showMessage_ = showMessageId();
    taskbarCreated_ = ::RegisterWindowMessageW(L"TaskbarCreated");
  }
  if (showMessage_ != 0 && message == showMessage_) {
    showMainWindow();
    return 0;
  }
  if (isQuitForHome(message, wParam, homeDir_)) {
    // Answered before quitting, so that "--quit" knows whose end to wait for.
    ::ReplyMessage(1);
    quitting = true;
    ::DestroyWindow(window_);
    return 1;
  }
  if (taskbarCreated_ != 0 && message == taskbarCreated_) {
    if (tray_ != nullptr) tray_->add();
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace korvel
