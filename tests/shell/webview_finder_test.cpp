/*
 * Checks in which order findWebView looks for a WebView2 entry point, and what createEnvironment
 * then calls through the entry it gets. A test fills a simulated registry and installs simulated
 * libraries, runs the search, and compares the kind and path returned, in places also the list of
 * paths the search tried to load. Registry value and library file are set up separately, because a
 * runtime counts only when both are usable. The parsing of version folders is checked directly on
 * strings.
 */
#include "shell/webview_finder.h"

#include <gtest/gtest.h>

#include "sim/sim_registry.h"
#include "sim/sim_webview2.h"

namespace korvel {
namespace {

const std::u16string kExeDir = u"C:\\Korvel";
const std::u16string kOwnLoader = u"C:\\Korvel\\WebView2Loader.dll";
const std::u16string kMachineRuntime = u"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91";
const std::u16string kUserRuntime =
    u"C:\\Users\\ann\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\121.0.2277.83";

class WebViewFinder : public ::testing::Test {
 protected:
  // Writes the registry value only; the library needs its own installRuntime call, so a test can
  // have one without the other. The machine's key is the user's key with the simulator's machine
  // prefix in front.
  void putRuntime(bool machine, const std::u16string& folder) {
    const std::u16string path =
        (machine ? std::u16string(sim::SimRegistry::kMachinePrefix) : std::u16string()) + kEdgeUpdateClientState;
    reg.registry.put(path, kEdgeUpdateRuntimeValue, folder);
  }
  sim::ScopedRegistry reg;
  sim::SimWebView2 webview;
};

TEST_F(WebViewFinder, OwnFolderComesFirst) {
  webview.installLoader(kOwnLoader);
  putRuntime(true, kMachineRuntime);
  webview.installRuntime(kMachineRuntime + kRuntimeLibrary);
  const WebViewEntry e = findWebView(kExeDir);
  EXPECT_EQ(e.kind, WebViewEntry::Kind::Loader);
  EXPECT_EQ(e.libraryPath, kOwnLoader);
  // A single path in the list shows that a loader beside the program ends the search: the
  // registered runtime is not even loaded.
  EXPECT_EQ(webview.loadedPaths, std::vector<std::u16string>{kOwnLoader});
}

TEST_F(WebViewFinder, InstalledRuntimeWhenNoLoaderShipsBesideTheProgram) {
  putRuntime(true, kMachineRuntime);
  putRuntime(false, kUserRuntime);
  webview.installRuntime(kMachineRuntime + kRuntimeLibrary);
  webview.installRuntime(kUserRuntime + kRuntimeLibrary);
  const WebViewEntry e = findWebView(kExeDir);
  EXPECT_EQ(e.kind, WebViewEntry::Kind::Runtime);
  EXPECT_EQ(e.libraryPath, kMachineRuntime + u"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
  // The own loader is not installed here, yet its path is listed, so failed attempts are recorded
  // too. The user's runtime is missing from the list because the machine's one was tried first and
  // was good enough.
  EXPECT_EQ(webview.loadedPaths, (std::vector<std::u16string>{kOwnLoader, e.libraryPath}));
}

TEST_F(WebViewFinder, PerUserRuntimeWhenTheMachineHasNoUsableOne) {
  // Each row spoils the machine's runtime in another way while the user's stays good, so the
  // search has to move on instead of stopping at the first registry value it finds.
  const struct {
    const char* why;
    std::optional<std::u16string> machineFolder;
    bool machineLibrary;
  } cases[] = {
      {"no machine value", std::nullopt, false},
      {"machine runtime too old", u"C:\\EdgeWebView\\Application\\86.0.1149.99", true},
      {"machine value not a version", u"C:\\EdgeWebView\\Application", true},
      {"machine library missing", kMachineRuntime, false},
  };
  for (const auto& c : cases) {
    // A fresh registry and simulator for each row, so a machine value or library left by one row
    // cannot satisfy the next.
    sim::ScopedRegistry registry;
    sim::SimWebView2 sim;
    const std::u16string userPath = kEdgeUpdateClientState;
    registry.registry.put(userPath, kEdgeUpdateRuntimeValue, kUserRuntime);
    sim.installRuntime(kUserRuntime + kRuntimeLibrary);
    if (c.machineFolder) {
      registry.registry.put(std::u16string(sim::SimRegistry::kMachinePrefix) + kEdgeUpdateClientState,
                            kEdgeUpdateRuntimeValue, *c.machineFolder);
      if (c.machineLibrary) sim.installRuntime(*c.machineFolder + kRuntimeLibrary);
    }
    const WebViewEntry e = findWebView(kExeDir);
    EXPECT_EQ(e.kind, WebViewEntry::Kind::Runtime) << c.why;
    EXPECT_EQ(e.libraryPath, kUserRuntime + kRuntimeLibrary) << c.why;
  }
}

TEST_F(WebViewFinder, NothingWhenNeitherWayFindsIt) {
  webview.installWithoutExport(kOwnLoader);  // a file of that name without the entry point
  // The library is installed below, so only the version rules this runtime out: its third number
  // is 361, lower than the 1149 that already counts as too old in the table above.
  putRuntime(true, u"C:\\EdgeWebView\\Application\\80.0.361.111");
  webview.installRuntime(u"C:\\EdgeWebView\\Application\\80.0.361.111" + std::u16string(kRuntimeLibrary));
  const WebViewEntry e = findWebView(kExeDir);
  EXPECT_EQ(e.kind, WebViewEntry::Kind::None);
  EXPECT_EQ(webview.frees, 1);  // the loader without its export is let go
  // Without the program's own path the own folder is not tried at all:
  // a bare file name would reach the search path.
  webview.loadedPaths.clear();
  EXPECT_EQ(findWebView(u"").kind, WebViewEntry::Kind::None);
  EXPECT_TRUE(webview.loadedPaths.empty());
}

TEST(RuntimeVersion, ThirdNumberDecides) {
  const struct {
    std::u16string_view text;
    std::optional<int> build;
  } cases[] = {
      {u"120.0.2210.91", 2210},
      {u"86.0.1150.0", 1150},
      {u"86.0.1149", 1149},
      {u"1.2", std::nullopt},
      {u"", std::nullopt},
      {u"a.b.c.d", std::nullopt},
      {u"120.0.2210x", std::nullopt},
      {u"120..2210.1", std::nullopt},
  };
  // The fourth number may be absent, as in 86.0.1149, but the first three must be there and the
  // third must be digits to its end: 120.0.2210x gives no number instead of 2210.
  for (const auto& c : cases) EXPECT_EQ(runtimeBuildNumber(c.text), c.build);
  // One trailing backslash does not make the last component empty, and a text without any
  // backslash comes back whole.
  EXPECT_EQ(lastPathComponent(u"C:\\Edge\\Application\\120.0.2210.91\\"), u"120.0.2210.91");
  EXPECT_EQ(lastPathComponent(u"120.0.2210.91"), u"120.0.2210.91");
}

TEST_F(WebViewFinder, EachEntryPointIsCalledWithItsOwnArguments) {
  webview.installLoader(kOwnLoader);
  EXPECT_EQ(createEnvironment(findWebView(kExeDir), u"C:\\home\\WebView2", nullptr), 0);
  putRuntime(true, kMachineRuntime);
  webview.installRuntime(kMachineRuntime + kRuntimeLibrary);
  // The loader is still installed, but an empty program path keeps the search away from it, so
  // this call goes through the runtime's library.
  EXPECT_EQ(createEnvironment(findWebView(u""), u"C:\\home\\WebView2", nullptr), 0);
  EXPECT_EQ(webview.log,
            (std::vector<std::string>{"CreateCoreWebView2EnvironmentWithOptions(null,C:\\home\\WebView2,null)",
                                      "CreateWebViewEnvironmentWithOptionsInternal(1,0,C:\\home\\WebView2,null)"}));
  EXPECT_LT(createEnvironment(WebViewEntry{}, u"C:\\home\\WebView2", nullptr), 0);
}

}  // namespace
}  // namespace korvel
