// The web view that fills the main window: its asynchronous creation
// through WebView2's environment and controller, its settings, the mapping
// of the page folder to a host name of its own, the two directions of
// messaging, and its recovery when WebView2's processes fail. Everything
// runs on the main thread; the window is reached only through
// WebViewWindow, so the host runs against simulated WebView2 objects in
// tests as well.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "platform/webview2_interfaces.h"
#include "shell/webview_finder.h"

namespace korvel {

// A host name that exists only inside the web view: ".invalid" is reserved
// and never resolves, so no real site can answer for it.
inline constexpr char16_t kVirtualHost[] = u"korvel.invalid";
inline constexpr char16_t kStartPage[] = u"https://korvel.invalid/index.html";
inline constexpr char16_t kRuntimeDownloadPage[] = u"https://developer.microsoft.com/microsoft-edge/webview2/";
inline constexpr webview2::WebViewColor kWebViewBackground = {255, 8, 11, 12};
inline constexpr std::uint32_t kMbIconError = 0x10;

// What the window shows where the page would be, and the notice of a failure.
inline constexpr char16_t kPageStoppedText[] = u"Korvel's page stopped. Reloading it\u2026";
inline constexpr char16_t kPageGivenUpText[] = u"Korvel's page stopped.";
inline constexpr char16_t kTryAgainText[] = u"Try again";
inline constexpr char16_t kPageMissingText[] =
    u"Korvel's page is missing: the folder of korvel.exe could not be read, so its web folder cannot be found.";

// A failed page is brought back at most this many times within this long;
// after that the window keeps its message until the user asks again.
inline constexpr int kRecoveriesPerWindow = 3;
inline constexpr std::uint64_t kRecoveryWindowMs = 60000;

// "Korvel needs the Microsoft Edge WebView2 Runtime." and how to get it.
std::u16string missingRuntimeText();

// Whether a message's source is a document of the page's own host: its URI
// starts with "https://" + kVirtualHost + "/". Anything else (a site the view
// was led to, a frame of another origin) must not drive Korvel.
bool isOwnDocument(std::u16string_view source);

struct WebViewPlaces {
  std::u16string homeDir;  // the user data folder goes below it
  bool homeGiven = false;  // KORVEL_HOME was set: developer tools on
  std::u16string exeDir;   // the page folder's default parent; empty when the program's path could not be read
};

// What the window shows in place of the page.
enum class PageMessage {
  None,       // the page itself
  Reloading,  // kPageStoppedText: the page is being brought back
  GivenUp,    // kPageGivenUpText with a kTryAgainText button
  Missing,    // kPageMissingText
};

// The main window as the host needs it.
class WebViewWindow {
 public:
  virtual ~WebViewWindow() = default;
  virtual webview2::WindowHandle handle() = 0;
  virtual webview2::WebViewRect clientRect() = 0;
  // Runs `work` from the window's message loop, after the handler that
  // asked has returned: WebView2 allows no nested message loop (a dialog,
  // a message box) inside its handlers.
  virtual void runSoon(std::function<void()> work) = 0;
  virtual void showPageMessage(PageMessage message) = 0;
};

class WebViewHost {
 public:
  using CommandSink = std::function<void(std::u16string_view)>;

  // `onCommand` receives each text the page posts, after the source check,
  // from the message loop.
  WebViewHost(WebViewWindow& window, CommandSink onCommand);
  ~WebViewHost();
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  // createWebView: starts the creation through `entry`. Returns at once;
  // the rest happens in the completion handlers, from the message loop.
  // False when nothing was started (no WebView2, or the entry point refused
  // at once): the caller shows the missing-runtime message from its loop,
  // where a message box does not hold up the timer's start.
  bool create(const WebViewEntry& entry, const WebViewPlaces& places);
  // The missing-runtime message box, at most once per run.
  void showMissingRuntime();

  // A web view exists (the controller completed).
  bool exists() const { return webView_ != nullptr; }
  bool controllerExists() const { return controller_ != nullptr; }
  void postJson(const std::u16string& json);
  // Whether the window is shown; the page is visible only while it also runs.
  void setVisible(bool visible);
  // The bounds follow the window's client rectangle.
  void resize();
  // The window moved: the web view places its pop-ups and tells assistive
  // technology where it is from this.
  void windowMoved();
  // The window was activated: the keyboard goes to the page. False when
  // there is no page to take it.
  bool takeFocus();
  // The page failed more often than it may be brought back; the window
  // offers "Try again", and so does the tray menu.
  bool givenUp() const { return state_ == State::GivenUp; }
  // Makes a new web view, whatever happened before.
  void tryAgain();
  // Closes the web view (before its window is destroyed) and lets go of it.
  void close();
  // Lets go of the controller, then of the web view.
  void release();

  // The handlers' work; public for the handler objects.
  platform::HResult onEnvironmentCompleted(platform::HResult result, webview2::ICoreWebView2Environment* environment);
  platform::HResult onControllerCompleted(platform::HResult result, webview2::ICoreWebView2Controller* controller);
  platform::HResult onWebMessage(webview2::ICoreWebView2WebMessageReceivedEventArgs* args);
  platform::HResult onNewWindow(webview2::ICoreWebView2NewWindowRequestedEventArgs* args);
  platform::HResult onProcessFailed(webview2::ICoreWebView2* sender,
                                    webview2::ICoreWebView2ProcessFailedEventArgs* args);

 private:
  enum class State {
    Starting,    // creating; no failure yet
    Running,     // the page has spoken
    Recovering,  // a failure is being mended
    GivenUp,     // too many failures: waiting for "Try again"
    Missing,     // no page folder to map
    NoRuntime,   // WebView2 could not be started at all
  };
  enum class Recovery { Reload, NewWebView };

  bool startEnvironment();
  void configure();
  void pageFailed(Recovery how);
  void recover(Recovery how);
  void closeWebView();
  void applyVisibility();
  void setState(State state);

  WebViewWindow& window_;
  CommandSink onCommand_;
  WebViewEntry entry_;
  WebViewPlaces places_;
  webview2::ICoreWebView2Controller* controller_ = nullptr;
  webview2::ICoreWebView2* webView_ = nullptr;
  webview2::EventRegistrationToken processFailedToken_{};
  bool processFailedRegistered_ = false;
  State state_ = State::Starting;
  // Counts the environments asked for, so that a late completion of one
  // given up on is recognised.
  std::uint64_t generation_ = 0;
  std::deque<std::uint64_t> recoveries_;  // ticks of the recent recoveries
  bool windowShown_ = true;
  bool missingShown_ = false;
};

}  // namespace korvel
