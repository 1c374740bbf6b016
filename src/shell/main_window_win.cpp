/*
 * Owns the main window and turns its messages into calls on the web view, the tray icon and the
 * periodic work. wWinMain calls create() first, since the tray icon, the web view and both timers
 * hang on the window handle. From then on windowProc finds the object through theWindow and
 * onMessage sorts what arrives. Commands from the page go to handleCommand with this object as the
 * host, and answers go back through postToPage. Quitting ends in WM_DESTROY, which closes the
 * page, saves the settings and ends the message loop; the engine is shut down after that.
 */
#include "shell/main_window_win.h"

#include <algorithm>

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
// The page's own text colour, for the message shown in its place.
constexpr COLORREF kMessageText = RGB(215, 228, 225);
// Used to create the window and in both frame calculations, which give wrong sizes if the styles
// differ.
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
// DwmSetWindowAttribute's DWMWA_USE_IMMERSIVE_DARK_MODE and
// DWMWA_CAPTION_COLOR, which older SDK headers lack.
constexpr DWORD kDwmUseImmersiveDarkMode = 20;
constexpr DWORD kDwmCaptionColor = 35;

// One main window per process; the procedure finds it here.
MainWindow* theWindow = nullptr;

using DwmSetWindowAttributeFunction = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);

// The size is meant for the client area, in units of 96 dpi: at 144 dpi 1180 x 760 becomes 1770 x
// 1140. Adding the frame can make left and top negative, so width and height are taken as
// differences.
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

// work_ gets the member homeDir_, because the parameter has been moved from. Members are
// initialised in the order of their declaration, so homeDir_ has to stay declared before work_.
MainWindow::MainWindow(HINSTANCE instance, Engine& engine, EngineWorker& worker, std::u16string homeDir)
    : instance_(instance),
      engine_(engine),
      worker_(worker),
      homeDir_(std::move(homeDir)),
      work_(engine, worker, *this, homeDir_) {}

MainWindow::~MainWindow() {
  if (theWindow == this) theWindow = nullptr;
  if (messageFont_ != nullptr) ::DeleteObject(messageFont_);
}

bool MainWindow::create() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = 0;
  wc.lpfnWndProc = &MainWindow::windowProc;
  wc.hInstance = instance_;
  wc.hIcon = ::LoadIconW(instance_, MAKEINTRESOURCEW(kAppIconResource));
  wc.hIconSm = static_cast<HICON>(
      ::LoadImageW(instance_, MAKEINTRESOURCEW(kAppIconResource), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
  wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  background_ = ::CreateSolidBrush(kBackground);
  wc.hbrBackground = background_;
  wc.lpszClassName = kWindowClass;
  ::RegisterClassExW(&wc);

  // Set before the window exists, because CreateWindowExW already sends messages such as
  // WM_GETMINMAXINFO and WM_SIZE while it runs. At that time window_, tray_ and webView_ are still
  // null, hence the null checks in the handlers and their use of the window parameter.
  theWindow = this;
  const WindowPlacement at = firstPlacement();
  window_ = ::CreateWindowExW(0, kWindowClass, L"Korvel", kStyle, at.x, at.y, at.width, at.height, nullptr, nullptr,
                              instance_, nullptr);
  if (window_ == nullptr) return false;
  applyDarkCaption();
  tray_ = std::make_unique<TrayIcon>(instance_, window_);
  webView_ = std::make_unique<WebViewHost>(*this, [this](std::u16string_view text) {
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
  // The two results below are ignored: a system that knows only one of the attributes applies that
  // one, and the window works without either.
  if (set == nullptr) return;
  const DWORD dark = 1;
  set(window_, kDwmUseImmersiveDarkMode, &dark, sizeof(dark));
  const COLORREF caption = kCaption;
  set(window_, kDwmCaptionColor, &caption, sizeof(caption));
}

void MainWindow::addTrayIcon() {
  if (tray_->add()) return;
  // At sign-in Korvel may start before the shell takes icons: without one
  // a hidden Korvel could be neither seen nor reached.
  trayRetryUntil_ = ::GetTickCount64() + kTrayRetryForMs;
  ::SetTimer(window_, kTrayRetryTimerId, kTrayRetryMs, nullptr);
}

void MainWindow::retryTrayIcon() {
  // The timer ends on success or once the time set in addTrayIcon is over, whichever comes first.
  if (tray_->add() || ::GetTickCount64() >= trayRetryUntil_) ::KillTimer(window_, kTrayRetryTimerId);
}

void MainWindow::startTimer() { ::SetTimer(window_, kTimerId, kTimerMs, nullptr); }

webview2::WebViewRect MainWindow::clientRect() {
  RECT r{};
  ::GetClientRect(window_, &r);
  return {r.left, r.top, r.right, r.bottom};
}

// Lets the caller's own handler return before the work runs. Each call adds one entry and posts
// one message, so entries and messages stay paired. The queue has no lock; calls belong on the
// window's thread.
void MainWindow::runSoon(std::function<void()> work) {
  soon_.push_back(std::move(work));
  ::PostMessageW(window_, kRunSoonMessage, 0, 0);
}

void MainWindow::runOneSoon() {
  // One piece per message, in order; a piece that opens a dialog lets the
  // dialog's loop run the next ones.
  if (soon_.empty()) return;
  // Taken out of the queue before it runs: the work may add more pieces, or open a dialog whose
  // loop enters this method again, and must not be found there a second time.
  std::function<void()> work = std::move(soon_.front());
  soon_.pop_front();
  work();
}

// The label and the button are made when the first text is needed and are then only shown or
// hidden. None leaves the text null, which hides both; the button appears for GivenUp alone.
void MainWindow::showPageMessage(PageMessage message) {
  pageMessage_ = message;
  const wchar_t* text = nullptr;
  switch (message) {
    case PageMessage::None: break;
    case PageMessage::Reloading: text = reinterpret_cast<const wchar_t*>(kPageStoppedText); break;
    case PageMessage::GivenUp: text = reinterpret_cast<const wchar_t*>(kPageGivenUpText); break;
    case PageMessage::Missing: text = reinterpret_cast<const wchar_t*>(kPageMissingText); break;
  }
  if (text != nullptr && messageLabel_ == nullptr) {
    messageLabel_ = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | SS_CENTER | SS_NOPREFIX, 0, 0, 0, 0, window_,
                                      nullptr, instance_, nullptr);
    tryAgainButton_ = ::CreateWindowExW(
        0, L"BUTTON", reinterpret_cast<const wchar_t*>(kTryAgainText), WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0,
        0, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTryAgainButtonId)), instance_, nullptr);
  }
  if (messageLabel_ == nullptr) return;
  if (text != nullptr) ::SetWindowTextW(messageLabel_, text);
  layoutPageMessage();
  ::ShowWindow(messageLabel_, text != nullptr ? SW_SHOW : SW_HIDE);
  ::ShowWindow(tryAgainButton_, message == PageMessage::GivenUp ? SW_SHOW : SW_HIDE);
}

// Runs on each WM_SIZE as well as on a new message, so the font and the distances follow a change
// of dpi too.
void MainWindow::layoutPageMessage() {
  if (messageLabel_ == nullptr) return;
  const UINT dpi = ::GetDpiForWindow(window_);
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi)) {
    if (messageFont_ != nullptr) ::DeleteObject(messageFont_);
    messageFont_ = ::CreateFontIndirectW(&metrics.lfMessageFont);
    ::SendMessageW(messageLabel_, WM_SETFONT, reinterpret_cast<WPARAM>(messageFont_), FALSE);
    ::SendMessageW(tryAgainButton_, WM_SETFONT, reinterpret_cast<WPARAM>(messageFont_), FALSE);
  }
  const auto scaled = [dpi](int value) { return ::MulDiv(value, static_cast<int>(dpi), 96); };
  RECT client{};
  ::GetClientRect(window_, &client);
  // At 96 dpi a client area of 1180 x 760 gives a width of 560 at x 310. The label spans y 320 to
  // 380, ending at the middle, and the button starts at 392. Below a client width of 600 the label
  // shrinks to keep 20 on either side.
  const int width = std::min(static_cast<int>(client.right) - scaled(40), scaled(560));
  const int textHeight = scaled(60);
  const int x = (client.right - width) / 2;
  const int y = client.bottom / 2 - textHeight;
  ::MoveWindow(messageLabel_, x, y, width, textHeight, TRUE);
  ::MoveWindow(tryAgainButton_, (client.right - scaled(120)) / 2, y + textHeight + scaled(12), scaled(120), scaled(32),
               TRUE);
}

bool MainWindow::pageExists() { return webView_ != nullptr && webView_->exists(); }

void MainWindow::postToPage(const std::u16string& json) {
  if (webView_ != nullptr) webView_->postJson(json);
}

bool MainWindow::windowVisible() { return window_ != nullptr && ::IsWindowVisible(window_) != FALSE; }

// DestroyWindow handles WM_DESTROY before it returns, so the page is closed and the settings are
// saved by then.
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

// WM_CLOSE is not passed on to DefWindowProcW, which would destroy the window. It is hidden
// instead, unless closeToTray is off or a quit is under way.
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

void MainWindow::showTrayMenu(POINT at) {
  switch (tray_->trackMenu(at, isAutostartOn(), webView_->givenUp())) {
    case kTrayMenuOpen: showMainWindow(); break;
    case kTrayMenuTryAgain: webView_->tryAgain(); break;
    case kTrayMenuAutostart:
      korvel::setAutostart(!isAutostartOn());
      // The change came from the menu and not from the page, so a page that is ready is sent a new
      // hello.
      if (webView_->exists() && pageReady.load()) webView_->postJson(buildHello(engine_));
      break;
    case kTrayMenuQuit:
      quitting = true;
      ::DestroyWindow(window_);
      break;
    default: break;
  }
}

void MainWindow::onTrayEvent(UINT event, WPARAM wParam) {
  if (tray_->asksForMenu(event)) {
    showTrayMenu(tray_->menuPoint(wParam));
  } else if (tray_->asksForWindow(event)) {
    showMainWindow();
  }
}

// Messages that come before create() or after the destructor get the default treatment.
LRESULT CALLBACK MainWindow::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (theWindow == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  return theWindow->onMessage(window, message, wParam, lParam);
}

LRESULT MainWindow::onMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DESTROY:
      ::KillTimer(window, kTimerId);
      ::KillTimer(window, kTrayRetryTimerId);
      // While its parent still exists, so the browser's own end runs in order.
      if (webView_ != nullptr) webView_->close();
      // Closing, the tray menu, "--quit" and destroyMainWindow all pass through here, so the
      // settings are saved whichever way the window ends.
      saveSettings(engine_, homeDir_);
      if (tray_ != nullptr) tray_->remove();
      ::PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      if (webView_ != nullptr) webView_->resize();
      layoutPageMessage();
      return 0;
    case WM_MOVE:
      if (webView_ != nullptr) webView_->windowMoved();
      return 0;
    case WM_ACTIVATE:
      // The keyboard goes to the page, also after Alt-Tab.
      if (LOWORD(wParam) != WA_INACTIVE && webView_ != nullptr && webView_->takeFocus()) return 0;
      break;
    case WM_CLOSE: onClose(); return 0;
    // Returning 1 agrees to the end of the session. With quitting set, a WM_CLOSE that follows
    // destroys the window and does not hide it.
    case WM_QUERYENDSESSION: quitting = true; return 1;
    case WM_ENDSESSION:
      if (wParam != 0) {
        // Windows may end the process once this message is answered, so the save cannot wait for
        // WM_DESTROY.
        saveSettings(engine_, homeDir_);
      } else {
        // The end of the session was called off: closing hides to the tray again.
        quitting = false;
      }
      return 0;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      const UINT dpi = ::GetDpiForWindow(window);
      // The smallest client area, 590 x 380 at 96 dpi, is 885 x 570 at 144 dpi. The frame is added
      // because ptMinTrackSize counts the whole window.
      RECT rect{0, 0, ::MulDiv(590, static_cast<int>(dpi), 96), ::MulDiv(380, static_cast<int>(dpi), 96)};
      ::AdjustWindowRectExForDpi(&rect, kStyle, FALSE, 0, dpi);
      info->ptMinTrackSize.x = rect.right - rect.left;
      info->ptMinTrackSize.y = rect.bottom - rect.top;
      return 0;
    }
    case WM_TIMER:
      if (wParam == kTrayRetryTimerId) {
        retryTrayIcon();
      } else {
        work_.tick();
      }
      return 0;
    case WM_DPICHANGED: {
      // Windows suggests this rectangle for the new dpi. A changed size brings WM_SIZE, which lays
      // out the page and the message again.
      const auto* r = reinterpret_cast<const RECT*>(lParam);
      ::SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOACTIVATE | SWP_NOZORDER);
      return 0;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == kTryAgainButtonId && HIWORD(wParam) == BN_CLICKED) {
        webView_->tryAgain();
        return 0;
      }
      break;
    case WM_CTLCOLORSTATIC:
      if (reinterpret_cast<HWND>(lParam) == messageLabel_) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        ::SetTextColor(dc, kMessageText);
        ::SetBkColor(dc, kBackground);
        // The brush fills the label around its text in the window's own colour. The system goes on
        // using it after the return, so it is kept in a member and not made here.
        return reinterpret_cast<LRESULT>(background_);
      }
      break;
    case kShowMissingRuntimeMessage: webView_->showMissingRuntime(); return 0;
    case kRunSoonMessage: runOneSoon(); return 0;
    case kTrayCallbackMessage: onTrayEvent(LOWORD(lParam), wParam); return 0;
    default: break;
  }
  // Registered message numbers are known only at run time and cannot be case labels, so they are
  // fetched once and compared below. A case above that ends in break also comes through here on
  // its way to DefWindowProcW.
  if (!messagesRegistered_) {
    messagesRegistered_ = true;
    showMessage_ = showMessageId();
    taskbarCreated_ = ::RegisterWindowMessageW(L"TaskbarCreated");
  }
  if (showMessage_ != 0 && message == showMessage_) {
    // Only the second start of this home folder is answered.
    if (!isForHome(wParam, homeDir_)) return 0;
    // The question only asks whether this window serves the home folder; it is answered without
    // showing the window.
    if (lParam == kShowQuestion) return 1;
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
    // The taskbar was created anew, as after a restart of Explorer, and has lost its icons.
    // Success also ends a retry still running from sign-in.
    if (tray_ != nullptr && tray_->add()) ::KillTimer(window_, kTrayRetryTimerId);
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace korvel
