/*
 * Finds a library entry point that can create a WebView2 environment, and later calls it.
 * findWebView tries each candidate by its full path and returns the first whose library loads and
 * has the wanted export; a candidate from the registry must also carry a new enough build number
 * in its folder's name. The kind kept in the result matters afterwards: createEnvironment casts
 * the untyped function pointer by it, and the two entry points take different arguments.
 */
#include "shell/webview_finder.h"

#include "platform/registry.h"

namespace korvel {

using platform::dynlib;

namespace {

// The registry's value names a folder; 1024 bytes hold any real one.
constexpr std::size_t kRuntimeFolderBytes = 1024;

// The runtime folder one hive names, when its version is new enough.
std::optional<std::u16string> installedRuntimeFolder(platform::RegHive hive) {
  std::u16string folder;
  if (platform::registry().getString32(hive, kEdgeUpdateClientState, kEdgeUpdateRuntimeValue, kRuntimeFolderBytes,
                                       folder) != platform::kRegSuccess) {
    return std::nullopt;
  }
  const auto build = runtimeBuildNumber(lastPathComponent(folder));
  // Only the third number counts: a folder ending in "120.0.2210.91" gives 2210 and passes, one
  // ending in "100.0.1100.5" gives 1100 and is refused.
  if (!build || *build < kMinimumRuntimeBuild) return std::nullopt;
  return folder;
}

// Loads a library by its full path and looks up one export; the library
// is let go again when the export is missing.
WebViewEntry tryLibrary(WebViewEntry::Kind kind, const std::u16string& path, const char* exportName) {
  platform::ModuleHandle module = dynlib().loadLibraryAt(path);
  if (module == nullptr) return {};
  void* function = dynlib().findSymbol(module, exportName);
  if (function == nullptr) {
    dynlib().freeLibrary(module);
    return {};
  }
  // The module stays loaded, because `function` points into it.
  return {kind, module, function, path};
}

}  // namespace

std::u16string_view lastPathComponent(std::u16string_view folder) {
  while (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/')) folder.remove_suffix(1);
  // A text of separators alone is empty by now; npos then returns it as it is.
  const std::size_t cut = folder.find_last_of(u"\\/");
  return cut == std::u16string_view::npos ? folder : folder.substr(cut + 1);
}

std::optional<int> runtimeBuildNumber(std::u16string_view version) {
  int numbers[3] = {0, 0, 0};
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (at >= version.size() || version[at] != u'.') return std::nullopt;
      ++at;
    }
    const std::size_t start = at;
    long long n = 0;
    // Nine digits at most keep n below 1,000,000,000, which fits an int. A tenth digit stays
    // unread and fails the check for a dot that follows.
    while (at < version.size() && version[at] >= u'0' && version[at] <= u'9' && at - start < 9) {
      n = n * 10 + (version[at] - u'0');
      ++at;
    }
    if (at == start) return std::nullopt;
    numbers[i] = static_cast<int>(n);
  }
  if (at < version.size() && version[at] != u'.') return std::nullopt;
  return numbers[2];
}

WebViewEntry findWebView(const std::u16string& exeDir) {
  if (!exeDir.empty()) {
    WebViewEntry own =
        tryLibrary(WebViewEntry::Kind::Loader, exeDir + u"\\" + webview2::kLoaderLibraryName, webview2::kLoaderExport);
    if (own.kind != WebViewEntry::Kind::None) return own;
  }
  // A machine-wide runtime first, then one installed for this user only.
  for (const platform::RegHive hive : {platform::RegHive::LocalMachine, platform::RegHive::CurrentUser}) {
    const auto folder = installedRuntimeFolder(hive);
    if (!folder) continue;
    WebViewEntry runtime = tryLibrary(WebViewEntry::Kind::Runtime, *folder + kRuntimeLibrary, webview2::kRuntimeExport);
    // A hive whose library does not load is passed over like one that names no folder.
    if (runtime.kind != WebViewEntry::Kind::None) return runtime;
  }
  return {};
}

platform::HResult createEnvironment(const WebViewEntry& entry, const std::u16string& userDataFolder,
                                    webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  switch (entry.kind) {
    case WebViewEntry::Kind::Loader:
      return reinterpret_cast<webview2::CreateEnvironmentWithOptionsFunction>(entry.function)(
          nullptr, userDataFolder.c_str(), nullptr, handler);
    case WebViewEntry::Kind::Runtime:
      return reinterpret_cast<webview2::CreateEnvironmentInternalFunction>(entry.function)(1, 0, userDataFolder.c_str(),
                                                                                           nullptr, handler);
    case WebViewEntry::Kind::None: break;
  }
  return platform::kEFail;
}

}  // namespace korvel
