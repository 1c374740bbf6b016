/*
 * Plays the WebView2 runtime inside the calling program: objects with the real interfaces that log
 * what is asked of them and call the program's handlers back. createEnvironment starts the chain;
 * its handler receives an environment, which makes a controller, which owns a web view.
 * Completions and the automatic "ready" message go through one queue that a thread timer empties,
 * so they run from the message loop after the requesting call has returned. The same timer reads
 * the page input and turns its lines into events on the newest web view. The queue, the timer id
 * and the current handler name are plain globals, which relies on one thread doing all this.
 */
#include "fake_webview2/fake_webview.h"

#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <utility>

#include "fake_webview2/fake_record.h"

namespace korvel::fakewebview {

namespace {

using platform::Guid;
using platform::HResult;
using platform::kEFail;
using platform::kENoInterface;
using platform::kEPointer;
using platform::kSOk;
using namespace webview2;

constexpr HResult kEInvalidArg = static_cast<HResult>(0x80070057u);

Record& record() { return Record::instance(); }

// The text is 38 characters with braces and hyphens, so it fits the buffer with its terminator.
std::string guidText(const Guid& g) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(g.data1), g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3],
                g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return buffer;
}

std::string hr(HResult result) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08lX", static_cast<unsigned long>(static_cast<std::uint32_t>(result)));
  return buffer;
}

// The getters pass this text to the caller, who by COM custom frees it with CoTaskMemFree; hence
// the task allocator and not new. The extra unit is for the terminator.
char16_t* taskText(const std::u16string& text) {
  auto* out = static_cast<char16_t*>(::CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
  if (out == nullptr) return nullptr;
  text.copy(out, text.size());
  out[text.size()] = u'\0';
  return out;
}

std::u16string jsonQuoted(const std::u16string& text) {
  std::u16string out = u"\"";
  for (char16_t c : text) {
    if (c == u'"' || c == u'\\') {
      out += u'\\';
      out += c;
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
      out += utf16(buffer);
    } else {
      out += c;
    }
  }
  return out + u"\"";
}

// The handler of Korvel's that the fake is inside right now, if any: a
// dialog or message box that opens meanwhile runs a nested message loop
// inside it, which WebView2 does not allow.
const char* insideHandler = nullptr;

// Names the handler for as long as the call runs. The outer name is put back, not cleared, because
// a handler that pumps messages can let the timer start a second handler inside it; once that one
// returns, the first is current again.
template <class Call>
auto invokeHandler(const char* name, Call call) {
  const char* outer = std::exchange(insideHandler, name);
  auto result = call();
  insideHandler = outer;
  return result;
}

// Null until createEnvironment installs the hook, which also keeps later calls from installing a
// second one.
HHOOK dialogWatch = nullptr;

// The hook runs while a window is being created, so insideHandler still names the handler that
// opened it. "#32770" is the system's class for dialogs, message boxes included. The next hook's
// answer is returned because a nonzero one would stop the window from being created.
LRESULT CALLBACK watchWindows(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND) {
    wchar_t cls[64] = {};
    ::GetClassNameW(reinterpret_cast<HWND>(wParam), cls, 64);
    if (std::wstring(cls) == L"#32770")
      record().call(std::string("dialog opened inside=") + (insideHandler != nullptr ? insideHandler : "none"));
  }
  return ::CallNextHookEx(dialogWatch, code, wParam, lParam);
}

// Work that the real runtime would finish later, run from the caller's
// message loop.
std::deque<std::function<void()>> pending;
// Zero means that no timer is running, and later() starts one on that condition.
UINT_PTR timerId = 0;
void pollPageInput();

// The queue is emptied into a local batch before any work runs. Work queued by a step therefore
// waits for a later tick, and a nested message loop that brings the timer back in here does not
// run the same step twice.
void CALLBACK onTimer(HWND, UINT, UINT_PTR, DWORD) {
  auto batch = std::move(pending);
  pending.clear();
  for (auto& work : batch) work();
  pollPageInput();
  // Without a folder there is no page input to wait for, and an idle
  // program is measured without the fake's own wake-ups.
  if (!record().playsPage() && pending.empty() && timerId != 0) {
    ::KillTimer(nullptr, timerId);
    timerId = 0;
  }
}

// The timer has no window, so its ticks reach onTimer through the calling thread's message loop;
// work stays queued until that thread pumps messages. Steps run in the order they were queued.
void later(std::function<void()> work) {
  pending.push_back(std::move(work));
  if (timerId == 0) timerId = ::SetTimer(nullptr, 0, 20, onTimer);
}

// Asks a handler Korvel gave us for its own interface id, as any COM caller
// may, and writes down whether it answered.
void checkOwnInterface(platform::IUnknownSlots* handler, const Guid& iid, const char* name) {
  void* self = nullptr;
  const HResult result = handler->QueryInterface(iid, &self);
  void* unknown = nullptr;
  const HResult unknownResult = handler->QueryInterface(platform::kIidUnknown, &unknown);
  record().call(std::string(name) + ".QueryInterface own=" + (platform::succeeded(result) && self ? "yes" : "no") +
                " unknown=" + (platform::succeeded(unknownResult) && unknown ? "yes" : "no"));
  // A successful query adds a reference, which is given back here. Both pointers start as null, so
  // an interface that was refused is not released.
  if (self != nullptr) static_cast<platform::IUnknownSlots*>(self)->Release();
  if (unknown != nullptr) static_cast<platform::IUnknownSlots*>(unknown)->Release();
}

// Reference counting and interface lookup shared by the fake objects. An object starts with one
// reference, which belongs to whoever created it, and deletes itself when the last is released;
// the "Release final" line shows the test that nothing was leaked. The count is a plain integer,
// so it must not be changed from two threads at once. The name is kept as a pointer and must
// outlive the object.
template <class Interface>
class Counted : public Interface {
 public:
  explicit Counted(const char* name) : name_(name) {}
  std::uint32_t KORVEL_COM_CALL AddRef() override { return ++refs_; }
  std::uint32_t KORVEL_COM_CALL Release() override {
    const std::uint32_t left = --refs_;
    if (left == 0) {
      record().call(std::string(name_) + ".Release final");
      delete this;
    }
    return left;
  }

 protected:
  virtual ~Counted() = default;
  // Answers IUnknown and `iid` (when the step is not made to fail), and
  // writes down every other interface asked for.
  HResult answer(const Guid& iid, void** out, std::initializer_list<Guid> own) {
    if (out == nullptr) return kEPointer;
    *out = nullptr;
    bool known = iid == platform::kIidUnknown;
    for (const Guid& g : own) known = known || iid == g;
    if (!known) {
      record().call(std::string(name_) + ".QueryInterface " + guidText(iid) + " no");
      return kENoInterface;
    }
    record().call(std::string(name_) + ".QueryInterface " + guidText(iid) + " yes");
    *out = static_cast<Interface*>(this);
    // The caller receives a reference of its own and has to release it.
    AddRef();
    return kSOk;
  }

  const char* name_;
  std::uint32_t refs_ = 1;
};

class FakeSettings final : public Counted<ICoreWebView2Settings> {
 public:
  FakeSettings() : Counted("Settings") {}
  HResult KORVEL_COM_CALL QueryInterface(const Guid& iid, void** out) override { return answer(iid, out, {}); }
  HResult KORVEL_COM_CALL put_IsStatusBarEnabled(WebViewBool on) override { return put("IsStatusBarEnabled", on); }
  HResult KORVEL_COM_CALL put_AreDevToolsEnabled(WebViewBool on) override { return put("AreDevToolsEnabled", on); }
  HResult KORVEL_COM_CALL put_AreDefaultContextMenusEnabled(WebViewBool on) override {
    return put("AreDefaultContextMenusEnabled", on);
  }
  HResult KORVEL_COM_CALL put_IsZoomControlEnabled(WebViewBool on) override { return put("IsZoomControlEnabled", on); }

 private:
  // The value is only logged; no setting changes how the fake behaves.
  HResult put(const char* what, WebViewBool on) {
    record().call(std::string("Settings.put_") + what + " " + std::to_string(on));
    return kSOk;
  }
};

// One message in both forms the handler may ask for. The texts are copies, so the arguments stay
// valid if the handler keeps a reference after it returns.
class MessageArgs final : public Counted<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::u16string source, std::u16string json, bool isString, std::u16string text)
      : Counted("MessageArgs"),
        source_(std::move(source)),
        json_(std::move(json)),
        isString_(isString),
        text_(std::move(text)) {}
  HResult KORVEL_COM_CALL QueryInterface(const Guid& iid, void** out) override { return answer(iid, out, {}); }
  HResult KORVEL_COM_CALL get_Source(char16_t** source) override {
    record().call("MessageArgs.get_Source");
    if (source == nullptr) return kEPointer;
    *source = taskText(source_);
    return kSOk;
  }
  HResult KORVEL_COM_CALL get_WebMessageAsJson(char16_t** json) override {
    record().call("MessageArgs.get_WebMessageAsJson");
    if (json == nullptr) return kEPointer;
    *json = taskText(json_);
    return kSOk;
  }
  HResult KORVEL_COM_CALL TryGetWebMessageAsString(char16_t** text) override {
    record().call("MessageArgs.TryGetWebMessageAsString");
    if (text == nullptr) return kEPointer;
    *text = nullptr;
    // A message posted as a JSON value has no string form. The caller gets an error and a null
    // pointer, as WebView2 answers in that case.
    if (!isString_) return kEInvalidArg;
    *text = taskText(text_);
    return kSOk;
  }

 private:
  std::u16string source_, json_;
  bool isString_;
  std::u16string text_;
};

class NewWindowArgs final : public Counted<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs() : Counted("NewWindowArgs") {}
  HResult KORVEL_COM_CALL QueryInterface(const Guid& iid, void** out) override { return answer(iid, out, {}); }
  HResult KORVEL_COM_CALL put_Handled(WebViewBool handled) override {
    record().call("NewWindowArgs.put_Handled " + std::to_string(handled));
    handled_ = handled;
    return kSOk;
  }
  // Stays -1 until put_Handled is called, so the log tells a handler that set nothing from one
  // that set 0.
  int handled() const { return handled_; }

 private:
  int handled_ = -1;
};

class ProcessFailedArgs final : public Counted<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(std::int32_t kind) : Counted("ProcessFailedArgs"), kind_(kind) {}
  HResult KORVEL_COM_CALL QueryInterface(const Guid& iid, void** out) override {
    // Its own interface id is answered too, whereas the message and new-window arguments answer
    // IUnknown alone.
    return answer(iid, out, {kIidProcessFailedEventArgs});
  }
  HResult KORVEL_COM_CALL get_ProcessFailedKind(std::int32_t* kind) override {
    if (kind == nullptr) return kEPointer;
    *kind = kind_;
    return kSOk;
  }

 private:
  std::int32_t kind_;
};

class FakeWebView;
// The view that page events go to. It holds no reference: the constructor sets it, so the newest
// view wins, and the destructor clears it.
FakeWebView* currentWebView = nullptr;

// Keeps at most one handler per event, each with a reference of its own; registering again
// replaces the earlier handler.
class FakeWebView final : public Counted<ICoreWebView2_3> {
 public:
  FakeWebView() : Counted("WebView") { currentWebView = this; }
  HResult KORVEL_COM_CALL QueryInterface(const Guid& iid, void** out) override {
    // With this step failing, the query for ICoreWebView2_3 gets kENoInterface, and the object
    // remains usable through the pointer already held.
    if (record().fails("webview3")) return answer(iid, out, {});
    return answer(iid, out, {kIidCoreWebView2_3});
  }
  HResult KORVEL_COM_CALL get_Settings(ICoreWebView2Settings** settings) override {
    record().call("WebView.get_Settings");
    if (settings == nullptr) return kEPointer;
    *settings = nullptr;
    // On failure the caller's pointer is already null. On success each call makes a new object,
    // whose first reference passes to the caller.
    if (record().fails("settings")) return kEFail;
    *settings = new FakeSettings;
    return kSOk;
  }
  HResult KORVEL_COM_CALL Navigate(const char16_t* uri) override {
    record().call("WebView.Navigate " + utf8(uri));
    // Kept because messages from this page report it as their source.
    document_ = uri != nullptr ? uri : u"";
    // Queued and not posted at once, so Navigate returns first and a message handler registered
    // right after it still gets "ready". The text travels as a string message that contains JSON.
    if (record().autoReady()) later([] { postFromPage("string", u"", u"{\"cmd\":\"ready\"}"); });
    return kSOk;
  }
  HResult KORVEL_COM_CALL PostWebMessageAsJson(const char16_t* json) override {
    record().call("WebView.PostWebMessageAsJson " + utf8(json));
    record().posted(json != nullptr ? json : u"");
    return kSOk;
  }
  HResult KORVEL_COM_CALL add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                 EventRegistrationToken* token) override {
    record().call("WebView.add_WebMessageReceived handler=" + hex(handler) + " token=" + hex(token));
    if (handler == nullptr) return kEPointer;
    checkOwnInterface(handler, kIidWebMessageReceivedHandler, "WebMessageReceivedHandler");
    // The new reference is taken before the old one is dropped, so registering the same handler
    // twice cannot bring its count to zero in between.
    handler->AddRef();
    if (messageHandler_ != nullptr) messageHandler_->Release();
    messageHandler_ = handler;
    if (token != nullptr) token->value = 1;
    return kSOk;
  }
  HResult KORVEL_COM_CALL add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                 EventRegistrationToken* token) override {
    record().call("WebView.add_NewWindowRequested handler=" + hex(handler) + " token=" + hex(token));
    if (handler == nullptr) return kEPointer;
    checkOwnInterface(handler, kIidNewWindowRequestedHandler, "NewWindowRequestedHandler");
    handler->AddRef();
    if (newWindowHandler_ != nullptr) newWindowHandler_->Release();
    newWindowHandler_ = handler;
    if (token != nullptr) token->value = 2;
    return kSOk;
  }
  HResult KORVEL_COM_CALL add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                            EventRegistrationToken* token) override {
    record().call("WebView.add_ProcessFailed handler=" + hex(handler) + " token=" + hex(token));
    // The token is required here, unlike in the two registrations above, and its value 3 is what
    // remove_ProcessFailed expects back.
    if (handler == nullptr || token == nullptr) return kEPointer;
    checkOwnInterface(handler, kIidProcessFailedHandler, "ProcessFailedHandler");
    handler->AddRef();
    if (processFailedHandler_ != nullptr) processFailedHandler_->Release();
    processFailedHandler_ = handler;
    token->value = 3;
    return kSOk;
  }
  HResult KORVEL_COM_CALL remove_ProcessFailed(EventRegistrationToken token) override {
    record().call("WebView.remove_ProcessFailed token=" + std::to_string(token.value));
    // Removing twice with the same token fails the second time, because the handler is already
    // gone.
    if (token.value != 3 || processFailedHandler_ == nullptr) return kEInvalidArg;
    processFailedHandler_->Release();
    processFailedHandler_ = nullptr;
    return kSOk;
  }
  HResult KORVEL_COM_CALL Reload() override {
    record().call("WebView.Reload");
    // The document is unchanged by a reload, so this "ready" has the same source as the one after
    // Navigate.
    if (record().autoReady()) later([] { postFromPage("string", u"", u"{\"cmd\":\"ready\"}"); });
    return kSOk;
  }
  HResult KORVEL_COM_CALL SetVirtualHostNameToFolderMapping(const char16_t* host, const char16_t* folder,
                                                            std::int32_t access) override {
    record().call("WebView3.SetVirtualHostNameToFolderMapping host=" + utf8(host) + " folder=" + utf8(folder) +
                  " access=" + std::to_string(access));
    return kSOk;
  }

  // The page's side: a message as the document (or another one) posts it.
  static void postFromPage(const std::string& kind, const std::u16string& foreignSource, const std::u16string& text) {
    FakeWebView* self = currentWebView;
    if (self == nullptr || self->messageHandler_ == nullptr) {
      record().call("page." + kind + " dropped: no message handler");
      return;
    }
    // Only "json" sends its text as a raw value; "string" and "foreign" both arrive as strings and
    // differ in their source.
    const bool isString = kind != "json";
    const std::u16string source = kind == "foreign" ? foreignSource : self->document_;
    // For the string {"cmd":"ready"} the JSON form is "{\"cmd\":\"ready\"}", while a "json"
    // message passes its text on untouched.
    auto* args = new MessageArgs(source, isString ? jsonQuoted(text) : text, isString, text);
    // The handler may drop the last outside reference to the view; this one keeps it alive until
    // the result is logged.
    self->AddRef();
    const HResult result =
        invokeHandler("WebMessageReceived", [&] { return self->messageHandler_->Invoke(self, args); });
    record().call("page." + kind + " source=" + utf8(source) + " text=" + utf8(text) + " result=" + hr(result));
    args->Release();
    self->Release();
  }

  // One of the runtime's processes fails, as the runtime reports it.
  static void failProcess(std::int32_t kind) {
    FakeWebView* self = currentWebView;
    if (self == nullptr || self->processFailedHandler_ == nullptr) {
      record().call("page.processfailed dropped: no process-failed handler");
      return;
    }
    // The kind is passed on as given, without a range check, so the test can report a value the
    // program does not know.
    auto* args = new ProcessFailedArgs(kind);
    self->AddRef();
    const HResult result =
        invokeHandler("ProcessFailed", [&] { return self->processFailedHandler_->Invoke(self, args); });
    record().call("page.processfailed kind=" + std::to_string(kind) + " result=" + hr(result));
    args->Release();
    self->Release();
  }

  static void requestNewWindow(const std::u16string& uri) {
    FakeWebView* self = currentWebView;
    if (self == nullptr || self->newWindowHandler_ == nullptr) {
      record().call("page.newwindow dropped: no new-window handler");
      return;
    }
    auto* args = new NewWindowArgs;
    self->AddRef();
    const HResult result =
        invokeHandler("NewWindowRequested", [&] { return self->newWindowHandler_->Invoke(self, args); });
    // The arguments carry no address, so the requested one appears in this line only. handled()
    // has to be read before the release below, which may delete the arguments.
    record().call("page.newwindow uri=" + utf8(uri) + " handled=" + std::to_string(args->handled()) +
                  " result=" + hr(result));
    args->Release();
    self->Release();
  }

 private:
  ~FakeWebView() override {
    // A newer view may have taken this place, and it must stay current when an older one goes
    // away.
    if (currentWebView == this) currentWebView = nullptr;
    if (messageHandler_ != nullptr) messageHandler_->Release();
    if (newWindowHandler_ != nullptr) newWindowHandler_->Release();
    if (processFailedHandler_ != nullptr) processFailedHandler_->Release();
  }

  std::u16string document_;
  ICoreWebView2WebMessageReceivedEventHandler* messageHandler_ = nullptr;
  ICoreWebView2NewWindowRequestedEventHandler* newWindowHandler_ = nullptr;
  ICoreWebView2ProcessFailedEventHandler* processFailedHandler_ = nullptr;
};

// Owns the first reference to its web view and gives it up when destroyed. A caller that took the
// view through get_CoreWebView2 has a separate reference, so the view can outlive the controller.
class FakeController final : public Counted<ICoreWebView2Controller2> {
 public:
  explicit FakeController(HWND parent) : Counted("Controller"), parent_(parent), webView_(new FakeWebView) {}
  HResult KORVEL_COM_CALL QueryInterface(const Guid& iid, void** out) override {
    // Makes the controller refuse the ICoreWebView2Controller2 interface while the base interface
    // goes on working.
    if (record().fails("controller2")) return answer(iid, out, {});
    return answer(iid, out, {kIidCoreWebView2Controller2});
  }
  HResult KORVEL_COM_CALL put_IsVisible(WebViewBool visible) override {
    record().call("Controller.put_IsVisible " + std::to_string(visible));
    return kSOk;
  }
  HResult KORVEL_COM_CALL put_Bounds(WebViewRect r) override {
    record().call("Controller.put_Bounds " + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                  std::to_string(r.right) + "," + std::to_string(r.bottom));
    return kSOk;
  }
  HResult KORVEL_COM_CALL get_CoreWebView2(ICoreWebView2** webView) override {
    record().call("Controller.get_CoreWebView2");
    if (webView == nullptr) return kEPointer;
    webView_->AddRef();
    *webView = webView_;
    return kSOk;
  }
  HResult KORVEL_COM_CALL MoveFocus(std::int32_t reason) override {
    record().call("Controller.MoveFocus " + std::to_string(reason));
    return kSOk;
  }
  HResult KORVEL_COM_CALL NotifyParentWindowPositionChanged() override {
    record().call("Controller.NotifyParentWindowPositionChanged");
    return kSOk;
  }
  // Closing is only recorded; the web view is released in the destructor.
  HResult KORVEL_COM_CALL Close() override {
    // Closing after the parent window is gone leaves the browser's windows
    // to be torn down by the system instead.
    record().call(std::string("Controller.Close parentAlive=") + (::IsWindow(parent_) ? "1" : "0"));
    return kSOk;
  }
  HResult KORVEL_COM_CALL put_DefaultBackgroundColor(WebViewColor c) override {
    record().call("Controller2.put_DefaultBackgroundColor a=" + std::to_string(c.a) + " r=" + std::to_string(c.r) +
                  " g=" + std::to_string(c.g) + " b=" + std::to_string(c.b));
    return kSOk;
  }

 private:
  ~FakeController() override { webView_->Release(); }
  HWND parent_;
  FakeWebView* webView_;
};

class FakeEnvironment final : public Counted<ICoreWebView2Environment> {
 public:
  FakeEnvironment() : Counted("Environment") {}
  HResult KORVEL_COM_CALL QueryInterface(const Guid& iid, void** out) override { return answer(iid, out, {}); }
  HResult KORVEL_COM_CALL CreateCoreWebView2Controller(
      WindowHandle parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    record().call("Environment.CreateCoreWebView2Controller parent=" + hex(parent) + " handler=" + hex(handler));
    if (handler == nullptr) return kEPointer;
    // This failure is the call's own result, and the handler is not invoked. The "controller" step
    // below lets the call succeed and reports the failure to the handler later.
    if (record().fails("controllercall")) return kEFail;
    // The caller may release the handler as soon as this call returns, so the queued work holds a
    // reference until it has finished.
    handler->AddRef();
    HWND window = static_cast<HWND>(parent);
    later([handler, window] {
      checkOwnInterface(handler, kIidControllerCompletedHandler, "ControllerCompletedHandler");
      if (record().fails("controller")) {
        const HResult result = invokeHandler("ControllerCompleted", [&] { return handler->Invoke(kEFail, nullptr); });
        record().call("ControllerCompletedHandler.Invoke failure result=" + hr(result));
      } else {
        auto* controller = new FakeController(window);
        const HResult result = invokeHandler("ControllerCompleted", [&] { return handler->Invoke(kSOk, controller); });
        record().call("ControllerCompletedHandler.Invoke result=" + hr(result));
        // Drops the creator's reference. The controller lives on if the handler took one during
        // Invoke; otherwise it is destroyed here, together with its web view.
        controller->Release();
      }
      handler->Release();
    });
    return kSOk;
  }
};

// Each line is a kind, a space and the rest. "foreign S hi there" splits once more at the next
// space and posts "hi there" with S as its source. A last line without a line feed is still
// handled, and a trailing carriage return is removed.
void pollPageInput() {
  const std::string text = record().takePageInput();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t space = line.find(' ');
    const std::string kind = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (kind == "string" || kind == "json") {
      FakeWebView::postFromPage(kind, u"", utf16(rest));
    } else if (kind == "foreign") {
      const std::size_t split = rest.find(' ');
      FakeWebView::postFromPage(kind, utf16(rest.substr(0, split)),
                                split == std::string::npos ? u"" : utf16(rest.substr(split + 1)));
    } else if (kind == "newwindow") {
      FakeWebView::requestNewWindow(utf16(rest));
    } else if (kind == "processfailed") {
      // Text that is not a number becomes kind 0.
      FakeWebView::failProcess(std::atoi(rest.c_str()));
    } else if (!line.empty()) {
      record().call("page.unknown " + line);
    }
  }
}

}  // namespace

// Both exported entry points end here, and "how" tells the log which one was used and with what
// arguments. It is written first, so a call that is made to fail is recorded too.
platform::HResult createEnvironment(const std::string& how,
                                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  record().call(how);
  // The hook covers the calling thread only, so dialogs opened on other threads are not logged.
  if (dialogWatch == nullptr) dialogWatch = ::SetWindowsHookExW(WH_CBT, watchWindows, nullptr, ::GetCurrentThreadId());
  if (record().fails("loader")) return kEFail;
  if (handler == nullptr) return kEPointer;
  // Taken after the early returns, so a refused call leaves no reference behind; the queued work
  // releases it at its end.
  handler->AddRef();
  later([handler] {
    checkOwnInterface(handler, kIidEnvironmentCompletedHandler, "EnvironmentCompletedHandler");
    HResult result;
    if (record().fails("environment")) {
      result = invokeHandler("EnvironmentCompleted", [&] { return handler->Invoke(kEFail, nullptr); });
    } else if (record().fails("environmentnull")) {
      // Success with a null environment tests that the handler checks the pointer as well as the
      // result.
      result = invokeHandler("EnvironmentCompleted", [&] { return handler->Invoke(kSOk, nullptr); });
    } else {
      auto* environment = new FakeEnvironment;
      result = invokeHandler("EnvironmentCompleted", [&] { return handler->Invoke(kSOk, environment); });
      environment->Release();
    }
    record().call("EnvironmentCompletedHandler.Invoke result=" + hr(result));
    handler->Release();
  });
  return kSOk;
}

}  // namespace korvel::fakewebview
