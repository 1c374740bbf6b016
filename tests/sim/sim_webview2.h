// A simulated WebView2 for the web view host: a library facility that
// serves "WebView2Loader.dll" and the runtime's "EmbeddedBrowserWebView.dll"
// at the paths the test installs, and COM objects with the slot layouts of
// platform/webview2_interfaces.h (environment, controller with its second
// interface, web view with its third, settings, event arguments). Every call
// is logged as one line; completions, page events and process failures
// happen only when the test asks, as they would from the message loop; each
// step can fail.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "platform/seam.h"
#include "platform/webview2_interfaces.h"

namespace korvel::sim {

class SimWebView2 final : public platform::DynamicLibraries {
 public:
  SimWebView2();
  ~SimWebView2() override;
  SimWebView2(const SimWebView2&) = delete;
  SimWebView2& operator=(const SimWebView2&) = delete;

  // --- Set up ---
  // A library at this full path with the loader's or the runtime's export.
  void installLoader(const std::u16string& path);
  void installRuntime(const std::u16string& path);
  // A library at the path that lacks the export.
  void installWithoutExport(const std::u16string& path);
  platform::HResult createCallResult = 0;  // what the entry point returns
  bool answersController2 = true;
  bool answersWebView3 = true;

  // --- Driving, as the message loop would ---
  // Calls the environment-completed handler; with `withEnvironment` false
  // the environment passed is null.
  platform::HResult completeEnvironment(platform::HResult result = 0, bool withEnvironment = true);
  platform::HResult completeController(platform::HResult result = 0, bool withController = true);
  // The page posts: a string (`text`) or, with no text, a JSON object.
  platform::HResult postFromPage(const std::u16string& source, const std::optional<std::u16string>& text);
  // A link asks for a new window; answers whether the host marked it handled.
  bool requestNewWindow();
  // One of WebView2's processes fails (a get_ProcessFailedKind kind).
  platform::HResult failProcess(std::int32_t kind);
  platform::HResult controllerCallResult = 0;  // what CreateCoreWebView2Controller returns
  platform::HResult reloadResult = 0;

  // --- What happened ---
  std::vector<std::string> log;
  std::vector<std::u16string> loadedPaths;
  int frees = 0;
  bool hasEnvironmentHandler() const { return environmentHandler_ != nullptr; }
  bool hasControllerHandler() const { return controllerHandler_ != nullptr; }
  // References the host holds on the controller and the web view.
  int controllerRefs() const;
  int webViewRefs() const;
  // Whether each handler answered QueryInterface for its own interface id.
  bool handlersAnswerTheirIds();
  std::vector<std::u16string> posted;  // PostWebMessageAsJson texts

  platform::ModuleHandle loadSystemLibrary(const std::u16string& name) override;
  platform::ModuleHandle loadLibraryAt(const std::u16string& fullPath) override;
  void* findSymbol(platform::ModuleHandle module, const char* name) override;
  void freeLibrary(platform::ModuleHandle module) override;

  struct Objects;  // the COM objects, defined in the .cpp

 private:
  friend struct Objects;
  struct Library {
    std::string exportName;
  };
  platform::HResult acceptEnvironmentHandler(
      webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

  std::map<std::u16string, Library> libraries_;
  Objects* objects_;
  SimWebView2* previous_ = nullptr;  // simulations nest like their scopes
  webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentHandler_ = nullptr;
  webview2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* controllerHandler_ = nullptr;
  webview2::ICoreWebView2WebMessageReceivedEventHandler* messageHandler_ = nullptr;
  webview2::ICoreWebView2NewWindowRequestedEventHandler* newWindowHandler_ = nullptr;
  webview2::ICoreWebView2ProcessFailedEventHandler* processFailedHandler_ = nullptr;
  platform::ScopedFacility<platform::DynamicLibraries> scope_;
};

}  // namespace korvel::sim
