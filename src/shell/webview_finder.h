// Where Korvel gets WebView2 from, in this order: "WebView2Loader.dll" in
// the program's own folder (never the current folder or the search path);
// else the installed Evergreen runtime, found through the registry, whose
// library is called directly, so the statically linked program needs no
// extra file; else nowhere, and the caller tells the user.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/dynlib.h"
#include "platform/webview2_interfaces.h"

namespace korvel {

inline constexpr char16_t kEdgeUpdateClientState[] =
    u"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr char16_t kEdgeUpdateRuntimeValue[] = u"EBWebView";
// The runtime's library below the folder the registry names.
inline constexpr char16_t kRuntimeLibrary[] = u"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
// Older runtimes lack the entry point's current shape.
inline constexpr int kMinimumRuntimeBuild = 1150;

struct WebViewEntry {
  enum class Kind { None, Loader, Runtime };
  Kind kind = Kind::None;
  platform::ModuleHandle module = nullptr;  // stays loaded for the run
  void* function = nullptr;
  std::u16string libraryPath;
};

// Looks in the order above. `exeDir` is empty when the program's own path
// could not be read; then the own folder is skipped.
WebViewEntry findWebView(const std::u16string& exeDir);

// The third number of a runtime version such as "120.0.2210.91"; nothing
// when the text is not a dotted version of at least three numbers.
std::optional<int> runtimeBuildNumber(std::u16string_view version);

// The runtime folder's last path component, trailing separators ignored.
std::u16string_view lastPathComponent(std::u16string_view folder);

// Starts the creation of the environment through whichever entry was found.
// kEFail when none was.
platform::HResult createEnvironment(const WebViewEntry& entry, const std::u16string& userDataFolder,
                                    webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace korvel
