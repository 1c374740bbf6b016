/*
 * Plays the browser's part for the web view host, recording the host's calls and holding its
 * callbacks until a test fires them. The host loads a library by path, looks up an export and
 * calls it; that entry point finds the live simulation through current and keeps the environment
 * handler. completeEnvironment then hands over the environment, through which the host asks for a
 * controller, and completeController hands over the controller, which leads to the web view and
 * its events. Firing a callback needs its handler to have been registered first, so tests must
 * drive the steps in that order.
 */
#include "sim/sim_webview2.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/com.h"
#include "platform/text.h"

namespace korvel::sim {

using platform::Guid;
using platform::HResult;
using platform::kSOk;
namespace wv = webview2;

namespace {

// The entry points are plain functions with no context argument, so they find their simulation
// here. It is null while no simulation is alive.
SimWebView2* current = nullptr;

std::string text(const char16_t* s) { return s == nullptr ? "null" : utf16ToUtf8(s); }

// COM strings handed to a caller are freed by that caller with the task allocator, so they must
// come from it. The extra unit copies the terminator: "ab" takes 3 units, 6 bytes.
char16_t* allocText(const std::u16string& s) {
  auto* out = static_cast<char16_t*>(platform::com().taskMemAlloc((s.size() + 1) * sizeof(char16_t)));
  std::memcpy(out, s.c_str(), (s.size() + 1) * sizeof(char16_t));
  return out;
}

// Reference counting for the simulated objects, which live as long as the
// simulation; the count shows what the host still holds.
// Keeps the newest handler of a kind, letting go of the one it replaces.
template <class H>
void keep(H*& slot, H* handler) {
  // AddRef comes first in case the same handler is registered again: a count of 1 goes to 2 and
  // back to 1, where the other order would pass through 0 and could destroy it.
  handler->AddRef();
  if (slot != nullptr) slot->Release();
  slot = handler;
}

// The count starts at 0, not 1, so it equals the references handed out and not yet released.
// Release never deletes, which lets these objects be plain members or live on the stack.
#define SIM_UNKNOWN(Interface)                                                                   \
  std::atomic<int> refs{0};                                                                      \
  std::uint32_t KORVEL_COM_CALL AddRef() override { return static_cast<std::uint32_t>(++refs); } \
  std::uint32_t KORVEL_COM_CALL Release() override { return static_cast<std::uint32_t>(--refs); }

}  // namespace

// The four long-lived objects are members here, while event arguments are made afresh for each
// event. As a friend of SimWebView2, this struct can reach the private handler slots.
struct SimWebView2::Objects {
  struct Settings final : wv::ICoreWebView2Settings {
    SIM_UNKNOWN(wv::ICoreWebView2Settings)
    std::vector<std::string>* log;
    // Refuses every id and clears the out pointer, as COM asks of a failed QueryInterface.
    HResult KORVEL_COM_CALL QueryInterface(const Guid&, void** out) override {
      *out = nullptr;
      return platform::kENoInterface;
    }
    HResult KORVEL_COM_CALL put_IsStatusBarEnabled(wv::WebViewBool v) override {
      return note("put_IsStatusBarEnabled", v);
    }
    HResult KORVEL_COM_CALL put_AreDevToolsEnabled(wv::WebViewBool v) override {
      return note("put_AreDevToolsEnabled", v);
    }
    HResult KORVEL_COM_CALL put_AreDefaultContextMenusEnabled(wv::WebViewBool v) override {
      return note("put_AreDefaultContextMenusEnabled", v);
    }
    HResult KORVEL_COM_CALL put_IsZoomControlEnabled(wv::WebViewBool v) override {
      return note("put_IsZoomControlEnabled", v);
    }
    // All the setters end here, so each leaves one line with its value, such as
    // put_IsZoomControlEnabled(0).
    HResult note(const char* name, wv::WebViewBool v) {
      log->push_back(std::string(name) + "(" + std::to_string(v) + ")");
      return kSOk;
    }
  };

  struct WebView final : wv::ICoreWebView2_3 {
    SIM_UNKNOWN(wv::ICoreWebView2_3)
    SimWebView2* sim;
    HResult KORVEL_COM_CALL QueryInterface(const Guid& iid, void** out) override {
      // Only this one id is ever answered. Clearing answersWebView3 imitates a runtime too old to
      // have the interface, so the host's fallback can be tested.
      if (iid == wv::kIidCoreWebView2_3 && sim->answersWebView3) {
        AddRef();
        *out = static_cast<wv::ICoreWebView2_3*>(this);
        return kSOk;
      }
      *out = nullptr;
      return platform::kENoInterface;
    }
    HResult KORVEL_COM_CALL get_Settings(wv::ICoreWebView2Settings** out) override {
      sim->log.push_back("get_Settings");
      // The pointer returned is a reference the host owns and must release, so it is counted
      // before it is handed out.
      sim->objects_->settings.AddRef();
      *out = &sim->objects_->settings;
      return kSOk;
    }
    HResult KORVEL_COM_CALL Navigate(const char16_t* uri) override {
      sim->log.push_back("Navigate(" + text(uri) + ")");
      return kSOk;
    }
    HResult KORVEL_COM_CALL PostWebMessageAsJson(const char16_t* json) override {
      // Messages go to posted and not to log, so checks on the order of logged calls are not
      // disturbed by them.
      sim->posted.push_back(json);
      return kSOk;
    }
    HResult KORVEL_COM_CALL add_WebMessageReceived(wv::ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   wv::EventRegistrationToken* token) override {
      // A missing token still succeeds but shows in the log, so a test can tell whether the host
      // passed one.
      sim->log.push_back(std::string("add_WebMessageReceived") + (token != nullptr ? "" : "(no token)"));
      keep(sim->messageHandler_, handler);
      // Each event has its own fixed token (7, 8 or 9), so a logged token tells which registration
      // it came from.
      if (token != nullptr) token->value = 7;
      return kSOk;
    }
    HResult KORVEL_COM_CALL add_NewWindowRequested(wv::ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   wv::EventRegistrationToken* token) override {
      sim->log.push_back(std::string("add_NewWindowRequested") + (token != nullptr ? "" : "(no token)"));
      keep(sim->newWindowHandler_, handler);
      if (token != nullptr) token->value = 8;
      return kSOk;
    }
    HResult KORVEL_COM_CALL add_ProcessFailed(wv::ICoreWebView2ProcessFailedEventHandler* handler,
                                              wv::EventRegistrationToken* token) override {
      sim->log.push_back("add_ProcessFailed");
      keep(sim->processFailedHandler_, handler);
      // The host hands this value back to unregister, which then logs remove_ProcessFailed(9).
      token->value = 9;
      return kSOk;
    }
    HResult KORVEL_COM_CALL remove_ProcessFailed(wv::EventRegistrationToken token) override {
      // Removal is only logged. The handler stays in its slot, with its reference, until another
      // replaces it or the simulation ends.
      sim->log.push_back("remove_ProcessFailed(" + std::to_string(token.value) + ")");
      return kSOk;
    }
    HResult KORVEL_COM_CALL Reload() override {
      sim->log.push_back("Reload");
      return sim->reloadResult;
    }
    HResult KORVEL_COM_CALL SetVirtualHostNameToFolderMapping(const char16_t* host, const char16_t* folder,
                                                              std::int32_t kind) override {
      sim->log.push_back("SetVirtualHostNameToFolderMapping(" + text(host) + "," + text(folder) + "," +
                         std::to_string(kind) + ")");
      return kSOk;
    }
  };

  struct Controller final : wv::ICoreWebView2Controller2 {
    SIM_UNKNOWN(wv::ICoreWebView2Controller2)
    SimWebView2* sim;
    HResult KORVEL_COM_CALL QueryInterface(const Guid& iid, void** out) override {
      // Works like the web view's switch: with answersController2 false the host must manage with
      // the basic controller.
      if (iid == wv::kIidCoreWebView2Controller2 && sim->answersController2) {
        AddRef();
        *out = static_cast<wv::ICoreWebView2Controller2*>(this);
        return kSOk;
      }
      *out = nullptr;
      return platform::kENoInterface;
    }
    HResult KORVEL_COM_CALL put_IsVisible(wv::WebViewBool v) override {
      sim->log.push_back("put_IsVisible(" + std::to_string(v) + ")");
      return kSOk;
    }
    HResult KORVEL_COM_CALL put_Bounds(wv::WebViewRect r) override {
      // Logs edges, not a size: a rectangle from 10,20 that is 100 wide and 50 high reads
      // put_Bounds(10,20,110,70).
      sim->log.push_back("put_Bounds(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                         std::to_string(r.right) + "," + std::to_string(r.bottom) + ")");
      return kSOk;
    }
    HResult KORVEL_COM_CALL get_CoreWebView2(wv::ICoreWebView2** out) override {
      sim->log.push_back("get_CoreWebView2");
      sim->objects_->webView.AddRef();
      *out = &sim->objects_->webView;
      return kSOk;
    }
    HResult KORVEL_COM_CALL MoveFocus(std::int32_t reason) override {
      sim->log.push_back("MoveFocus(" + std::to_string(reason) + ")");
      return kSOk;
    }
    HResult KORVEL_COM_CALL NotifyParentWindowPositionChanged() override {
      sim->log.push_back("NotifyParentWindowPositionChanged");
      return kSOk;
    }
    HResult KORVEL_COM_CALL Close() override {
      // Close leaves the object usable and its count unchanged, so a test still sees in
      // controllerRefs whether the host released it.
      sim->log.push_back("Close");
      return kSOk;
    }
    HResult KORVEL_COM_CALL put_DefaultBackgroundColor(wv::WebViewColor c) override {
      // Alpha comes first, so opaque red logs as 255,255,0,0.
      sim->log.push_back("put_DefaultBackgroundColor(" + std::to_string(c.a) + "," + std::to_string(c.r) + "," +
                         std::to_string(c.g) + "," + std::to_string(c.b) + ")");
      return kSOk;
    }
  };

  struct Environment final : wv::ICoreWebView2Environment {
    SIM_UNKNOWN(wv::ICoreWebView2Environment)
    SimWebView2* sim;
    HResult KORVEL_COM_CALL QueryInterface(const Guid&, void** out) override {
      *out = nullptr;
      return platform::kENoInterface;
    }
    HResult KORVEL_COM_CALL CreateCoreWebView2Controller(
        wv::WindowHandle parent, wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
      // Only the presence of a parent is logged, since a handle's value would differ from run to
      // run.
      sim->log.push_back(std::string("CreateCoreWebView2Controller(") + (parent != nullptr ? "window" : "null") + ")");
      // On an immediate failure the handler is not kept, so hasControllerHandler stays as it was
      // and no completion is owed.
      if (platform::failed(sim->controllerCallResult)) return sim->controllerCallResult;
      keep(sim->controllerHandler_, handler);
      return kSOk;
    }
  };

  struct MessageArgs final : wv::ICoreWebView2WebMessageReceivedEventArgs {
    SIM_UNKNOWN(wv::ICoreWebView2WebMessageReceivedEventArgs)
    std::u16string source;
    // Empty means the page posted an object instead of a string. The JSON getter then gives {},
    // while a message hi comes back as "hi" with its quotes.
    std::optional<std::u16string> message;
    HResult KORVEL_COM_CALL QueryInterface(const Guid&, void** out) override {
      *out = nullptr;
      return platform::kENoInterface;
    }
    HResult KORVEL_COM_CALL get_Source(char16_t** out) override {
      *out = allocText(source);
      return kSOk;
    }
    HResult KORVEL_COM_CALL get_WebMessageAsJson(char16_t** out) override {
      *out = allocText(message ? u"\"" + *message + u"\"" : u"{}");
      return kSOk;
    }
    HResult KORVEL_COM_CALL TryGetWebMessageAsString(char16_t** out) override {
      // The out pointer is cleared along with the error, so the host has no string to free in this
      // case.
      if (!message) {
        *out = nullptr;
        return static_cast<HResult>(0x80070057u);  // E_INVALIDARG: not a string
      }
      *out = allocText(*message);
      return kSOk;
    }
  };

  struct NewWindowArgs final : wv::ICoreWebView2NewWindowRequestedEventArgs {
    // Starts false, so a host that never calls put_Handled is reported as not having handled the
    // request.
    SIM_UNKNOWN(wv::ICoreWebView2NewWindowRequestedEventArgs)
    bool handled = false;
    HResult KORVEL_COM_CALL QueryInterface(const Guid&, void** out) override {
      *out = nullptr;
      return platform::kENoInterface;
    }
    HResult KORVEL_COM_CALL put_Handled(wv::WebViewBool v) override {
      // WebViewBool is numeric, and anything but 0 counts as true.
      handled = v != 0;
      return kSOk;
    }
  };

  struct ProcessFailedArgs final : wv::ICoreWebView2ProcessFailedEventArgs {
    SIM_UNKNOWN(wv::ICoreWebView2ProcessFailedEventArgs)
    std::int32_t kind = 0;
    HResult KORVEL_COM_CALL QueryInterface(const Guid&, void** out) override {
      *out = nullptr;
      return platform::kENoInterface;
    }
    HResult KORVEL_COM_CALL get_ProcessFailedKind(std::int32_t* out) override {
      *out = kind;
      return kSOk;
    }
  };

  // The host receives raw pointers to these members, so they must stay at one address until the
  // simulation is destroyed, whatever their counts say.
  Settings settings;
  WebView webView;
  Controller controller;
  Environment environment;

  // findSymbol passes this function's address through void*, so no compiler checks the match:
  // parameters and calling convention must agree with what the host calls.
  static HResult KORVEL_COM_CALL loaderEntry(const char16_t* browserFolder, const char16_t* userDataFolder,
                                             platform::IUnknownSlots* options,
                                             wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    current->log.push_back("CreateCoreWebView2EnvironmentWithOptions(" + text(browserFolder) + "," +
                           text(userDataFolder) + "," + (options != nullptr ? "options" : "null") + ")");
    return current->acceptEnvironmentHandler(handler);
  }
  // The runtime's own export takes two numbers in place of the browser folder. Its different log
  // line shows which of the two routes the host took.
  static HResult KORVEL_COM_CALL runtimeEntry(std::int32_t alwaysTrue, std::int32_t kind,
                                              const char16_t* userDataFolder, platform::IUnknownSlots* options,
                                              wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    current->log.push_back("CreateWebViewEnvironmentWithOptionsInternal(" + std::to_string(alwaysTrue) + "," +
                           std::to_string(kind) + "," + text(userDataFolder) + "," +
                           (options != nullptr ? "options" : "null") + ")");
    return current->acceptEnvironmentHandler(handler);
  }
};

#undef SIM_UNKNOWN

// scope_ is declared last in the class, so the simulation is registered as the library facility
// only after its other members are built, and scope_ is the first member destroyed.
SimWebView2::SimWebView2() : objects_(new Objects), scope_(*this) {
  objects_->settings.log = &log;
  objects_->webView.sim = this;
  objects_->controller.sim = this;
  objects_->environment.sim = this;
  // Remembers the outer simulation so that the destructor can bring it back.
  previous_ = std::exchange(current, this);
}

SimWebView2::~SimWebView2() {
  // Handlers go before objects_ is deleted, because a handler's last Release may destroy it and
  // make it let go of the controller or web view it holds. Slots never filled are null and
  // skipped.
  for (platform::IUnknownSlots* h : std::initializer_list<platform::IUnknownSlots*>{
           environmentHandler_, controllerHandler_, messageHandler_, newWindowHandler_, processFailedHandler_}) {
    if (h != nullptr) h->Release();
  }
  // With A created before B, destroying B makes A current again. This holds only if simulations
  // end in the reverse order of their creation.
  current = previous_;
  delete objects_;
}

HResult SimWebView2::acceptEnvironmentHandler(wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // A null handler is not an error by itself: with createCallResult at 0 the call reports success,
  // yet nothing is kept to complete.
  if (platform::failed(createCallResult) || handler == nullptr) return createCallResult;
  keep(environmentHandler_, handler);
  return kSOk;
}

// The host must ask for exactly this path, character for character. Installing at the same path
// again replaces the earlier library.
void SimWebView2::installLoader(const std::u16string& path) { libraries_[path] = {webview2::kLoaderExport}; }
void SimWebView2::installRuntime(const std::u16string& path) { libraries_[path] = {webview2::kRuntimeExport}; }
void SimWebView2::installWithoutExport(const std::u16string& path) { libraries_[path] = {""}; }

// Finds nothing by system search, so the host can get a library only through a full path.
platform::ModuleHandle SimWebView2::loadSystemLibrary(const std::u16string&) { return nullptr; }

platform::ModuleHandle SimWebView2::loadLibraryAt(const std::u16string& fullPath) {
  // Recorded before the lookup, so failed attempts also appear, in the order the host tried them.
  loadedPaths.push_back(fullPath);
  auto it = libraries_.find(fullPath);
  if (it == libraries_.end()) return nullptr;
  // The map entry itself serves as the module handle. Entries of a std::map do not move when
  // others are added, so the handle stays valid.
  return &it->second;
}

void* SimWebView2::findSymbol(platform::ModuleHandle module, const char* name) {
  const auto* library = static_cast<const Library*>(module);
  // Each library has a single export, and any other name gives null, as a real lookup would.
  if (library->exportName != name) return nullptr;
  if (library->exportName == webview2::kLoaderExport) return reinterpret_cast<void*>(&Objects::loaderEntry);
  return reinterpret_cast<void*>(&Objects::runtimeEntry);
}

// Frees are only counted; handles and entry points keep working afterwards.
void SimWebView2::freeLibrary(platform::ModuleHandle) { ++frees; }

HResult SimWebView2::completeEnvironment(HResult result, bool withEnvironment) {
  // The result and the pointer are independent, so a test can also report success with no
  // environment. The pointer is passed without AddRef, and a host that keeps it must add its own
  // reference.
  return environmentHandler_->Invoke(result, withEnvironment ? &objects_->environment : nullptr);
}

HResult SimWebView2::completeController(HResult result, bool withController) {
  return controllerHandler_->Invoke(result, withController ? &objects_->controller : nullptr);
}

HResult SimWebView2::postFromPage(const std::u16string& source, const std::optional<std::u16string>& message) {
  // The arguments live on the stack and are gone after Invoke returns, so the host must read what
  // it needs during the callback.
  Objects::MessageArgs args;
  args.source = source;
  args.message = message;
  return messageHandler_->Invoke(&objects_->webView, &args);
}

bool SimWebView2::requestNewWindow() {
  // The answer comes from the flag the host sets during the callback; the handler's own result is
  // ignored.
  Objects::NewWindowArgs args;
  (void)newWindowHandler_->Invoke(&objects_->webView, &args);
  return args.handled;
}

HResult SimWebView2::failProcess(std::int32_t kind) {
  Objects::ProcessFailedArgs args;
  args.kind = kind;
  return processFailedHandler_->Invoke(&objects_->webView, &args);
}

int SimWebView2::controllerRefs() const { return objects_->controller.refs.load(); }
int SimWebView2::webViewRefs() const { return objects_->webView.refs.load(); }

bool SimWebView2::handlersAnswerTheirIds() {
  // All five handlers must be registered before this check, since a single empty slot makes it
  // answer false.
  const std::pair<platform::IUnknownSlots*, const Guid*> handlers[] = {
      {environmentHandler_, &wv::kIidEnvironmentCompletedHandler},
      {controllerHandler_, &wv::kIidControllerCompletedHandler},
      {messageHandler_, &wv::kIidWebMessageReceivedHandler},
      {newWindowHandler_, &wv::kIidNewWindowRequestedHandler},
      {processFailedHandler_, &wv::kIidProcessFailedHandler}};
  for (const auto& [handler, iid] : handlers) {
    if (handler == nullptr) return false;
    void* out = nullptr;
    // A successful query must give back the very same pointer. It also adds a reference, which the
    // Release below returns so the check leaves the counts unchanged.
    if (platform::failed(handler->QueryInterface(*iid, &out)) || out != handler) return false;
    static_cast<platform::IUnknownSlots*>(out)->Release();
    // Here out still holds the pointer from the first query, so finding it null proves that the
    // handler cleared it when refusing a foreign id.
    if (handler->QueryInterface(wv::kIidCoreWebView2_3, &out) != platform::kENoInterface || out != nullptr)
      return false;
  }
  return true;
}

}  // namespace korvel::sim
