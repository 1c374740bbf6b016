/*
 * Runs the page in a WebView2 control and brings it back when it fails. Creation is a chain of
 * callbacks: create starts the environment, its completion asks for a controller, and the
 * controller's completion yields the web view that configure sets up and navigates. Later failures
 * meet in pageFailed, which queues recover to reload the page or start the chain anew, until too
 * many attempts fall into one time window. generation_ ties the creation callbacks to their
 * attempt, so late ones are dropped. The state decides which message the window shows and whether
 * the web view is visible.
 */
#include "shell/webview_host.h"

#include <atomic>
#include <utility>

#include "base/notices.h"
#include "platform/clock.h"
#include "platform/com.h"
#include "platform/env.h"
#include "platform/shellexec.h"
#include "platform/text.h"

namespace korvel {

using platform::HResult;
using platform::kSOk;
namespace wv = webview2;

namespace {

// A COM object for one handler interface: answers its own interface id
// and IUnknown's, counts references and hands Invoke to a function.
template <class Interface, const platform::Guid& Iid, class... Args>
class Handler final : public Interface {
 public:
  explicit Handler(std::function<HResult(Args...)> invoke) : invoke_(std::move(invoke)) {}

  HResult KORVEL_COM_CALL QueryInterface(const platform::Guid& iid, void** out) override {
    if (out == nullptr) return platform::kEPointer;
    if (iid == Iid || iid == platform::kIidUnknown) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return kSOk;
    }
    *out = nullptr;
    return platform::kENoInterface;
  }
  std::uint32_t KORVEL_COM_CALL AddRef() override { return ++refs_; }
  std::uint32_t KORVEL_COM_CALL Release() override {
    // Kept in a local, since refs_ is gone once the object has deleted itself.
    const std::uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HResult KORVEL_COM_CALL Invoke(Args... args) override { return invoke_(args...); }

 private:
  // Private, so that a handler can only live on the heap and end through Release.
  ~Handler() = default;
  // The first reference belongs to whoever called new.
  std::atomic<std::uint32_t> refs_{1};
  std::function<HResult(Args...)> invoke_;
};

using EnvironmentHandler = Handler<wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                   wv::kIidEnvironmentCompletedHandler, HResult, wv::ICoreWebView2Environment*>;
using ControllerHandler = Handler<wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                  wv::kIidControllerCompletedHandler, HResult, wv::ICoreWebView2Controller*>;
using MessageHandler = Handler<wv::ICoreWebView2WebMessageReceivedEventHandler, wv::kIidWebMessageReceivedHandler,
                               wv::ICoreWebView2*, wv::ICoreWebView2WebMessageReceivedEventArgs*>;
using NewWindowHandler = Handler<wv::ICoreWebView2NewWindowRequestedEventHandler, wv::kIidNewWindowRequestedHandler,
                                 wv::ICoreWebView2*, wv::ICoreWebView2NewWindowRequestedEventArgs*>;
using ProcessFailedHandler = Handler<wv::ICoreWebView2ProcessFailedEventHandler, wv::kIidProcessFailedHandler,
                                     wv::ICoreWebView2*, wv::ICoreWebView2ProcessFailedEventArgs*>;

// Clears the pointer before the call, so code that runs during Release finds null and not an
// object about to go.
template <class I>
void releaseInterface(I*& p) {
  if (p != nullptr) {
    I* q = std::exchange(p, nullptr);
    q->Release();
  }
}

// Text WebView2 hands out, freed with the task allocator.
std::optional<std::u16string> takeText(HResult hr, char16_t* text) {
  // The text is freed even when the call that produced it failed, so callers must not touch their
  // pointer afterwards. A null text gives nothing, whatever the result code says.
  if (text == nullptr) return std::nullopt;
  std::optional<std::u16string> out;
  if (platform::succeeded(hr)) out = std::u16string(text);
  platform::com().taskMemFree(text);
  return out;
}

}  // namespace

std::u16string missingRuntimeText() {
  std::u16string text = u"Korvel needs the Microsoft Edge WebView2 Runtime.\nInstall it from ";
  text += kRuntimeDownloadPage;
  text += u" and start Korvel again.";
  return text;
}

bool isOwnDocument(std::u16string_view source) {
  // The closing slash is part of the prefix, so a longer host name that merely begins with
  // kVirtualHost does not match.
  const std::u16string prefix = std::u16string(u"https://") + kVirtualHost + u"/";
  return source.size() >= prefix.size() && namesEqual(source.substr(0, prefix.size()), prefix);
}

WebViewHost::WebViewHost(WebViewWindow& window, CommandSink onCommand)
    : window_(window), onCommand_(std::move(onCommand)) {}

WebViewHost::~WebViewHost() { release(); }

// True means only that creation has begun; its outcome arrives in onEnvironmentCompleted. False
// leaves the state at NoRuntime and shows nothing by itself.
bool WebViewHost::create(const WebViewEntry& entry, const WebViewPlaces& places) {
  entry_ = entry;
  places_ = places;
  // A loader that refuses at once (no runtime behind it) may never call the
  // handler; the user must still learn why the window stays empty.
  if (entry_.kind == WebViewEntry::Kind::None || !startEnvironment()) {
    state_ = State::NoRuntime;
    return false;
  }
  return true;
}

bool WebViewHost::startEnvironment() {
  // Counting up first makes earlier attempts stale: when attempt 1 completes after attempt 2 has
  // begun, its callback compares 1 with 2 and does nothing.
  const std::uint64_t generation = ++generation_;
  auto* handler = new EnvironmentHandler([this, generation](HResult result, wv::ICoreWebView2Environment* environment) {
    if (generation != generation_) return kSOk;
    return onEnvironmentCompleted(result, environment);
  });
  const HResult hr = createEnvironment(entry_, places_.homeDir + u"\\WebView2", handler);
  // Gives up the reference from new; WebView2 holds its own for as long as it needs the handler.
  handler->Release();
  return platform::succeeded(hr);
}

void WebViewHost::showMissingRuntime() {
  // The flag is set before the box opens, so a second call shows nothing, even one made while the
  // box is still up.
  if (std::exchange(missingShown_, true)) return;
  platform::shell().messageBox(window_.handle(), missingRuntimeText(), u"Korvel", kMbIconError);
}

HResult WebViewHost::onEnvironmentCompleted(HResult result, wv::ICoreWebView2Environment* environment) {
  if (platform::failed(result) || environment == nullptr) {
    // In Starting, a failure counts as a missing runtime and is not retried. An attempt made by
    // recover finds the state at Recovering instead and goes through pageFailed, with its limit on
    // retries.
    if (state_ == State::Starting) {
      state_ = State::NoRuntime;
      // Queued, because a modal box must not hold up WebView2's callback.
      window_.runSoon([this] { showMissingRuntime(); });
    } else {
      pageFailed(Recovery::NewWebView);
    }
    return kSOk;
  }
  const std::uint64_t generation = generation_;
  auto* handler = new ControllerHandler([this, generation](HResult r, wv::ICoreWebView2Controller* controller) {
    if (generation != generation_) {
      // An environment given up on brought its controller after all.
      if (platform::succeeded(r) && controller != nullptr) (void)controller->Close();
      return kSOk;
    }
    return onControllerCompleted(r, controller);
  });
  const HResult hr = environment->CreateCoreWebView2Controller(window_.handle(), handler);
  handler->Release();
  if (platform::failed(hr)) pageFailed(Recovery::NewWebView);
  return kSOk;
}

HResult WebViewHost::onControllerCompleted(HResult result, wv::ICoreWebView2Controller* controller) {
  if (platform::failed(result) || controller == nullptr) {
    pageFailed(Recovery::NewWebView);
    return kSOk;
  }
  // The callback only lends the controller, so the host takes its own reference before storing it.
  // The same pointer coming again is skipped, or it would be counted twice and released once.
  if (controller != controller_) {
    controller->AddRef();
    wv::ICoreWebView2Controller* previous = std::exchange(controller_, controller);
    releaseInterface(previous);
  }
  // get_CoreWebView2 writes a fresh reference over webView_, so the old one must be let go first
  // or it would leak.
  releaseInterface(webView_);
  if (platform::failed(controller_->get_CoreWebView2(&webView_))) webView_ = nullptr;
  if (webView_ == nullptr) {
    pageFailed(Recovery::NewWebView);
    return kSOk;
  }
  configure();
  return kSOk;
}

void WebViewHost::configure() {
  wv::ICoreWebView2Controller2* controller2 = nullptr;
  if (platform::succeeded(
          controller_->QueryInterface(wv::kIidCoreWebView2Controller2, reinterpret_cast<void**>(&controller2))) &&
      controller2 != nullptr) {
    (void)controller2->put_DefaultBackgroundColor(kWebViewBackground);
  }
  // A web view made to replace a failed one stays hidden until its page
  // speaks, so the window's message shows meanwhile.
  if (state_ != State::Starting && state_ != State::Running) applyVisibility();

  wv::ICoreWebView2Settings* settings = nullptr;
  if (platform::succeeded(webView_->get_Settings(&settings)) && settings != nullptr) {
    const bool devTools = places_.homeGiven || platform::envExists(u"KORVEL_DEVTOOLS");
    (void)settings->put_AreDevToolsEnabled(devTools ? 1 : 0);
    (void)settings->put_AreDefaultContextMenusEnabled(0);
    (void)settings->put_IsStatusBarEnabled(0);
    (void)settings->put_IsZoomControlEnabled(0);
  }

  bool pageFolderKnown = true;
  wv::ICoreWebView2_3* webView3 = nullptr;
  if (platform::succeeded(webView_->QueryInterface(wv::kIidCoreWebView2_3, reinterpret_cast<void**>(&webView3))) &&
      webView3 != nullptr) {
    // KORVEL_WEB comes before the folder beside the program, and it also serves when exeDir is
    // empty.
    auto folder = platform::envNonEmpty(u"KORVEL_WEB", 260);
    if (!folder && !places_.exeDir.empty()) folder = places_.exeDir + u"\\web";
    // Without the program's own folder there is no page folder to map: a
    // mapping to "\web" would serve whatever any user put there on the
    // current drive as Korvel's own trusted page.
    pageFolderKnown = folder.has_value();
    if (folder) {
      (void)webView3->SetVirtualHostNameToFolderMapping(kVirtualHost, folder->c_str(), wv::kHostResourceAccessDenyCors);
    }
  }

  // The first two registrations share this token and overwrite it, as those handlers are not
  // removed one by one. ProcessFailed keeps its own token for closeWebView.
  wv::EventRegistrationToken token{};
  auto* messages = new MessageHandler(
      [this](wv::ICoreWebView2*, wv::ICoreWebView2WebMessageReceivedEventArgs* args) { return onWebMessage(args); });
  (void)webView_->add_WebMessageReceived(messages, &token);
  messages->Release();
  auto* newWindows = new NewWindowHandler(
      [this](wv::ICoreWebView2*, wv::ICoreWebView2NewWindowRequestedEventArgs* args) { return onNewWindow(args); });
  (void)webView_->add_NewWindowRequested(newWindows, &token);
  newWindows->Release();
  auto* failures =
      new ProcessFailedHandler([this](wv::ICoreWebView2* sender, wv::ICoreWebView2ProcessFailedEventArgs* args) {
        return onProcessFailed(sender, args);
      });
  processFailedRegistered_ = platform::succeeded(webView_->add_ProcessFailed(failures, &processFailedToken_));
  failures->Release();

  (void)controller_->put_Bounds(window_.clientRect());
  // Navigation comes after the folder mapping and the handlers: a page started earlier could miss
  // its files, or post its first message before onWebMessage is registered.
  if (pageFolderKnown) {
    (void)webView_->Navigate(kStartPage);
  } else {
    setState(State::Missing);
  }

  releaseInterface(settings);
  releaseInterface(webView3);
  releaseInterface(controller2);
}

HResult WebViewHost::onWebMessage(wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
  if (args == nullptr) return kSOk;
  char16_t* source = nullptr;
  const HResult sourceResult = args->get_Source(&source);
  const auto sourceText = takeText(sourceResult, source);
  // A message from any other document ends here, before it can count as a sign of life or become a
  // command.
  if (!sourceText || !isOwnDocument(*sourceText)) return kSOk;
  // The page speaks, so it runs (again).
  if (state_ == State::Recovering || state_ == State::GivenUp) setState(State::Running);
  // Set directly: Starting and Running both show the page without a message, so setState would
  // have nothing to change in the window.
  if (state_ == State::Starting) state_ = State::Running;
  char16_t* text = nullptr;
  const HResult hr = args->TryGetWebMessageAsString(&text);
  // A message that is not a string makes the call fail, and takeText then gives nothing.
  if (auto command = takeText(hr, text)) {
    // A command may open the save-as dialog, which must not run inside
    // WebView2's handler.
    window_.runSoon([this, command = std::move(*command)] { onCommand_(command); });
  }
  return kSOk;
}

HResult WebViewHost::onNewWindow(wv::ICoreWebView2NewWindowRequestedEventArgs* args) {
  // Handled without a window being supplied means that none opens, so a link that asks for one
  // does nothing.
  if (args != nullptr) (void)args->put_Handled(1);
  return kSOk;
}

HResult WebViewHost::onProcessFailed(wv::ICoreWebView2* sender, wv::ICoreWebView2ProcessFailedEventArgs* args) {
  // A web view already replaced may still report its end.
  if (sender == nullptr || sender != webView_ || args == nullptr) return kSOk;
  std::int32_t kind = -1;
  if (platform::failed(args->get_ProcessFailedKind(&kind))) return kSOk;
  switch (kind) {
    case wv::kBrowserProcessExited:
      // The web view is closed for good with its browser process.
      pageFailed(Recovery::NewWebView);
      break;
    case wv::kRenderProcessExited:
    case wv::kRenderProcessUnresponsive: pageFailed(Recovery::Reload); break;
    default:
      // A frame's renderer or a helper process: the page itself still runs,
      // and the runtime starts its helpers again.
      break;
  }
  return kSOk;
}

void WebViewHost::pageFailed(Recovery how) {
  // Further failures stay silent once the host has given up; tryAgain or a message from the page
  // ends that.
  if (state_ == State::GivenUp) return;
  postNotice(u"error", kPageStoppedText);
  setState(State::Recovering);
  // This may be running inside a callback of the web view that recover is about to close, so the
  // work waits until the callback has returned.
  window_.runSoon([this, how] { recover(how); });
}

void WebViewHost::recover(Recovery how) {
  // The page may have come back by itself meanwhile.
  if (state_ != State::Recovering) return;
  const std::uint64_t now = platform::tickMs();
  while (!recoveries_.empty() && now - recoveries_.front() >= kRecoveryWindowMs) recoveries_.pop_front();
  // Only attempts inside the window are left to count. If the limit were 3, a fourth failure would
  // give up while three attempts are still that recent, and would be retried once the oldest had
  // aged out.
  if (recoveries_.size() >= static_cast<std::size_t>(kRecoveriesPerWindow)) {
    setState(State::GivenUp);
    return;
  }
  // Counted before it is tried, so an attempt that fails at once also uses up the allowance and
  // the round through pageFailed comes to an end.
  recoveries_.push_back(now);
  // An accepted reload leaves the state at Recovering until the page posts its next message. A
  // refused one falls through to a new web view.
  if (how == Recovery::Reload && webView_ != nullptr && platform::succeeded(webView_->Reload())) return;
  closeWebView();
  if (!startEnvironment()) pageFailed(Recovery::NewWebView);
}

void WebViewHost::tryAgain() {
  // Forgetting the earlier attempts restores the full allowance. The state must be set before the
  // call, since recover returns at once in any state but Recovering.
  recoveries_.clear();
  setState(State::Recovering);
  recover(Recovery::NewWebView);
}

void WebViewHost::setState(State state) {
  const auto messageOf = [](State s) {
    switch (s) {
      case State::Recovering: return PageMessage::Reloading;
      case State::GivenUp: return PageMessage::GivenUp;
      case State::Missing: return PageMessage::Missing;
      default: return PageMessage::None;
    }
  };
  const auto showable = [](State s) { return s == State::Starting || s == State::Running; };
  // The new state is stored first, because applyVisibility reads it. The window hears of
  // differences only: Recovering to GivenUp changes the message alone, Recovering to Running the
  // message and the visibility, Starting to Running neither.
  const State before = std::exchange(state_, state);
  if (messageOf(before) != messageOf(state)) window_.showPageMessage(messageOf(state));
  if (showable(before) != showable(state)) applyVisibility();
}

void WebViewHost::applyVisibility() {
  const bool pageShown = state_ == State::Starting || state_ == State::Running;
  // Both must hold: the window is shown, and the state is one that shows the page.
  if (controller_ != nullptr) (void)controller_->put_IsVisible(windowShown_ && pageShown ? 1 : 0);
}

void WebViewHost::postJson(const std::u16string& json) {
  // Without a web view the text is dropped, not kept for the next one.
  if (webView_ != nullptr) (void)webView_->PostWebMessageAsJson(json.c_str());
}

void WebViewHost::setVisible(bool visible) {
  // Remembered even while there is no controller, so that a later applyVisibility can use it.
  windowShown_ = visible;
  applyVisibility();
}

void WebViewHost::resize() {
  // A size missed for want of a controller is made up for in configure, which sets the bounds
  // itself.
  if (controller_ != nullptr) (void)controller_->put_Bounds(window_.clientRect());
}

void WebViewHost::windowMoved() {
  if (controller_ != nullptr) (void)controller_->NotifyParentWindowPositionChanged();
}

bool WebViewHost::takeFocus() {
  // False tells the caller that the page did not take the focus; a page hidden behind a message is
  // not offered it.
  if (controller_ == nullptr || (state_ != State::Starting && state_ != State::Running)) return false;
  return platform::succeeded(controller_->MoveFocus(wv::kMoveFocusProgrammatic));
}

void WebViewHost::closeWebView() {
  // The handler goes before Close, so that ending this web view on purpose does not come back as a
  // page failure. The exchange lets it be removed once only.
  if (webView_ != nullptr && std::exchange(processFailedRegistered_, false)) {
    (void)webView_->remove_ProcessFailed(processFailedToken_);
  }
  if (controller_ != nullptr) (void)controller_->Close();
  release();
}

void WebViewHost::close() {
  // Whatever is still on its way from WebView2 finds nothing to act on.
  ++generation_;
  // An attempt still under way is void by now; a controller it brings later is closed in the
  // callback that receives it.
  closeWebView();
}

void WebViewHost::release() {
  // Drops the references without calling Close, which closeWebView does beforehand. A second call
  // finds null pointers and does nothing, so the destructor may follow close.
  releaseInterface(controller_);
  releaseInterface(webView_);
}

}  // namespace korvel
