#include "shell/webview_host.h"

#include <atomic>
#include <utility>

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
    const std::uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HResult KORVEL_COM_CALL Invoke(Args... args) override { return invoke_(args...); }

 private:
  ~Handler() = default;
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

template <class I>
void releaseInterface(I*& p) {
  if (p != nullptr) {
    I* q = std::exchange(p, nullptr);
    q->Release();
  }
}

// Text WebView2 hands out, freed with the task allocator.
std::optional<std::u16string> takeText(HResult hr, char16_t* text) {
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
  const std::u16string prefix = std::u16string(u"https://") + kVirtualHost + u"/";
  return source.size() >= prefix.size() && namesEqual(source.substr(0, prefix.size()), prefix);
}

WebViewHost::WebViewHost(wv::WindowHandle window, ClientRect clientRect, CommandSink onCommand)
    : window_(window), clientRect_(std::move(clientRect)), onCommand_(std::move(onCommand)) {}

WebViewHost::~WebViewHost() { release(); }

bool WebViewHost::create(const WebViewEntry& entry, const WebViewPlaces& places) {
  places_ = places;
  if (entry.kind == WebViewEntry::Kind::None) return false;
  auto* handler = new EnvironmentHandler(
      [this](HResult result, wv::ICoreWebView2Environment* environment) {
        return onEnvironmentCompleted(result, environment);
      });
  const HResult hr = createEnvironment(entry, places_.homeDir + u"\\WebView2", handler);
  handler->Release();
  // A loader that refuses at once (no runtime behind it) may never call the
  // handler; the user must still learn why the window stays empty.
  return platform::succeeded(hr);
}

void WebViewHost::showMissingRuntime() {
  if (std::exchange(missingShown_, true)) return;
  platform::shell().messageBox(window_, missingRuntimeText(), u"Korvel", kMbIconError);
}

HResult WebViewHost::onEnvironmentCompleted(HResult result, wv::ICoreWebView2Environment* environment) {
  if (platform::failed(result) || environment == nullptr) {
    showMissingRuntime();
    return kSOk;
  }
  auto* handler = new ControllerHandler([this](HResult r, wv::ICoreWebView2Controller* controller) {
    return onControllerCompleted(r, controller);
  });
  (void)environment->CreateCoreWebView2Controller(window_, handler);
  handler->Release();
  return kSOk;
}

HResult WebViewHost::onControllerCompleted(HResult result, wv::ICoreWebView2Controller* controller) {
  if (platform::failed(result) || controller == nullptr) return kSOk;
  if (controller != controller_) {
    controller->AddRef();
    wv::ICoreWebView2Controller* previous = std::exchange(controller_, controller);
    releaseInterface(previous);
  }
  releaseInterface(webView_);
  if (platform::failed(controller_->get_CoreWebView2(&webView_))) webView_ = nullptr;
  if (webView_ == nullptr) return kSOk;
  configure();
  return kSOk;
}

void WebViewHost::configure() {
  wv::ICoreWebView2Controller2* controller2 = nullptr;
  if (platform::succeeded(controller_->QueryInterface(wv::kIidCoreWebView2Controller2,
                                                      reinterpret_cast<void**>(&controller2))) &&
      controller2 != nullptr) {
    (void)controller2->put_DefaultBackgroundColor(kWebViewBackground);
  }

  wv::ICoreWebView2Settings* settings = nullptr;
  if (platform::succeeded(webView_->get_Settings(&settings)) && settings != nullptr) {
    const bool devTools = places_.homeGiven || platform::envExists(u"KORVEL_DEVTOOLS");
    (void)settings->put_AreDevToolsEnabled(devTools ? 1 : 0);
    (void)settings->put_AreDefaultContextMenusEnabled(0);
    (void)settings->put_IsStatusBarEnabled(0);
    (void)settings->put_IsZoomControlEnabled(0);
  }

  wv::ICoreWebView2_3* webView3 = nullptr;
  if (platform::succeeded(webView_->QueryInterface(wv::kIidCoreWebView2_3, reinterpret_cast<void**>(&webView3))) &&
      webView3 != nullptr) {
    auto folder = platform::envNonEmpty(u"KORVEL_WEB", 260);
    const std::u16string webFolder = folder ? *folder : places_.exeDir + u"\\web";
    (void)webView3->SetVirtualHostNameToFolderMapping(kVirtualHost, webFolder.c_str(),
                                                      wv::kHostResourceAccessDenyCors);
  }

  wv::EventRegistrationToken token{};
  auto* messages = new MessageHandler([this](wv::ICoreWebView2*, wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
    return onWebMessage(args);
  });
  (void)webView_->add_WebMessageReceived(messages, &token);
  messages->Release();
  auto* newWindows =
      new NewWindowHandler([this](wv::ICoreWebView2*, wv::ICoreWebView2NewWindowRequestedEventArgs* args) {
        return onNewWindow(args);
      });
  (void)webView_->add_NewWindowRequested(newWindows, &token);
  newWindows->Release();

  (void)controller_->put_Bounds(clientRect_());
  (void)webView_->Navigate(kStartPage);

  releaseInterface(settings);
  releaseInterface(webView3);
  releaseInterface(controller2);
}

HResult WebViewHost::onWebMessage(wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
  if (args == nullptr) return kSOk;
  char16_t* source = nullptr;
  const HResult sourceResult = args->get_Source(&source);
  const auto sourceText = takeText(sourceResult, source);
  if (!sourceText || !isOwnDocument(*sourceText)) return kSOk;
  char16_t* text = nullptr;
  const HResult hr = args->TryGetWebMessageAsString(&text);
  if (const auto command = takeText(hr, text)) onCommand_(*command);
  return kSOk;
}

HResult WebViewHost::onNewWindow(wv::ICoreWebView2NewWindowRequestedEventArgs* args) {
  if (args != nullptr) (void)args->put_Handled(1);
  return kSOk;
}

void WebViewHost::postJson(const std::u16string& json) {
  if (webView_ != nullptr) (void)webView_->PostWebMessageAsJson(json.c_str());
}

void WebViewHost::setVisible(bool visible) {
  if (controller_ != nullptr) (void)controller_->put_IsVisible(visible ? 1 : 0);
}

void WebViewHost::resize() {
  if (controller_ != nullptr) (void)controller_->put_Bounds(clientRect_());
}

void WebViewHost::release() {
  releaseInterface(controller_);
  releaseInterface(webView_);
}

}  // namespace korvel
