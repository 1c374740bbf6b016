// The web view that fills the main window: its asynchronous creation
// through WebView2's environment and controller, its settings, the mapping
// of the page folder to a host name of its own, and the two directions of
// messaging. Everything runs on the main thread; the window is reached only
// through its handle and a function that reads its client rectangle, so the
// host runs against simulated WebView2 objects in tests as well.
#pragma once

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

// "Korvel needs the Microsoft Edge WebView2 Runtime." and how to get it.
std::u16string missingRuntimeText();

// Whether a message's source is a document of the page's own host: its URI
// starts with "https://" + kVirtualHost + "/". Anything else (a site the view
// was led to, a frame of another origin) must not drive Korvel.
bool isOwnDocument(std::u16string_view source);

struct WebViewPlaces {
  std::u16string homeDir;  // the user data folder goes below it
  bool homeGiven = false;  // KORVEL_HOME was set: developer tools on
  std::u16string exeDir;   // the page folder's default parent
};

class WebViewHost {
 public:
  using ClientRect = std::function<webview2::WebViewRect()>;
  using CommandSink = std::function<void(std::u16string_view)>;

  // `onCommand` receives each text the page posts, after the source check.
  WebViewHost(webview2::WindowHandle window, ClientRect clientRect, CommandSink onCommand);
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
  void setVisible(bool visible);
  // The bounds follow the window's client rectangle.
  void resize();
  // Lets go of the controller, then of the web view.
  void release();

  // The handlers' work; public for the handler objects.
  platform::HResult onEnvironmentCompleted(platform::HResult result, webview2::ICoreWebView2Environment* environment);
  platform::HResult onControllerCompleted(platform::HResult result, webview2::ICoreWebView2Controller* controller);
  platform::HResult onWebMessage(webview2::ICoreWebView2WebMessageReceivedEventArgs* args);
  platform::HResult onNewWindow(webview2::ICoreWebView2NewWindowRequestedEventArgs* args);

 private:
  void configure();

  webview2::WindowHandle window_;
  ClientRect clientRect_;
  CommandSink onCommand_;
  WebViewPlaces places_;
  webview2::ICoreWebView2Controller* controller_ = nullptr;
  webview2::ICoreWebView2* webView_ = nullptr;
  bool missingShown_ = false;
};

}  // namespace korvel
