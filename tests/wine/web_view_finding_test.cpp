// Where korvel.exe finds WebView2: the loader beside itself, else the
// installed runtime named in the registry, else it says that it is missing.
#include "driver/registry_entries.h"
#include "wine_case.h"

namespace korvel::wine {
namespace {

namespace fs = std::filesystem;

// What a case expects the program to do. The test branches on it: Loader wants calls logged with
// "loader." and none with "runtime.", the two runtime values share one branch and differ only in
// the folder that must have been used, and Nothing wants the message box and no call of either
// kind.
enum class Found { Loader, MachineRuntime, UserRuntime, Nothing };

// One arrangement of loader, registry entries and folders, with the outcome it must lead to. An
// empty version also means that no runtime folder is made for that entry.
struct FindingCase {
  const char* name;
  bool loaderBeside;
  std::wstring machineVersion;  // empty: no entry
  std::wstring userVersion;
  Found found;
  // Holds for the machine's and the user's entry alike.
  bool libraryMissing = false;  // the entry names a folder without the library
  // A copy of the loader lies in the folder the program is started in, which is not the program's
  // own, and must not be picked up.
  bool loaderInWorkingFolder = false;
};

class WebViewFinding : public WineCase, public ::testing::WithParamInterface<FindingCase> {
 protected:
  // A runtime folder as the installer lays it out, its library being the
  // test build of the loader.
  fs::path runtimeFolder(const std::string& kind, const std::wstring& version, bool withLibrary) const {
    // The version is handed on only as the last part of this path, since RuntimeEntry gets nothing
    // but the path. The kind keeps the two runtimes apart.
    const fs::path root = folder.path() / kind / version;
    // Made even when the library is left out, so that the entry then names a folder that does
    // exist.
    fs::create_directories(root / "EBWebView" / "x64");
    if (withLibrary)
      fs::copy_file(Deployment::get().fakeLoader, root / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
    return root;
  }
};

TEST_P(WebViewFinding, FollowsTheOrderOwnFolderRegistryMessage) {
  const FindingCase& c = GetParam();
  // Declared out here so that the entries outlive the blocks below and are still held while the
  // program runs.
  std::unique_ptr<RuntimeEntry> machine, user;
  fs::path machineFolder, userFolder;
  if (!c.machineVersion.empty()) {
    machineFolder = runtimeFolder("machine", c.machineVersion, !c.libraryMissing);
    machine = std::make_unique<RuntimeEntry>(HKEY_LOCAL_MACHINE, machineFolder.wstring());
    ASSERT_TRUE(machine->ok());
  }
  if (!c.userVersion.empty()) {
    userFolder = runtimeFolder("user", c.userVersion, !c.libraryMissing);
    user = std::make_unique<RuntimeEntry>(HKEY_CURRENT_USER, userFolder.wstring());
    // Without this check a failed entry would let VersionTooOld and RuntimeFolderWithoutLibrary
    // pass for the wrong reason.
    ASSERT_TRUE(user->ok());
  }
  Start how;
  how.withLoader = c.loaderBeside;
  if (c.loaderInWorkingFolder) {
    how.workingFolder = folder.path() / "current";
    fs::create_directories(how.workingFolder);
    fs::copy_file(Deployment::get().fakeLoader, how.workingFolder / "WebView2Loader.dll");
  }
  // Entries, folders and copies have to be in place before this, as the program looks for WebView2
  // while it starts.
  KorvelRun& korvel = start(how);
  ASSERT_NE(korvel.mainWindow(), nullptr);

  const std::string home = narrow(folder.home().wstring());
  const std::string tail = " userDataFolder=" + home + "\\WebView2 options=0x0";
  switch (c.found) {
    case Found::Loader:
      ASSERT_TRUE(waitUntil([&] { return page.called("loader."); }, 5s));
      // The module path in the text tells which copy of the library answered, not merely that one
      // did.
      EXPECT_EQ(page.calls("loader.").front().text, "loader.CreateCoreWebView2EnvironmentWithOptions module=" +
                                                        narrow(Deployment::get().withLoader.wstring()) +
                                                        "\\WebView2Loader.dll browserFolder=(null)" + tail);
      EXPECT_FALSE(page.called("runtime."));
      break;
    case Found::MachineRuntime:
    case Found::UserRuntime: {
      const fs::path& used = c.found == Found::MachineRuntime ? machineFolder : userFolder;
      ASSERT_TRUE(waitUntil([&] { return page.called("runtime."); }, 5s));
      EXPECT_EQ(page.calls("runtime.").front().text,
                "runtime.CreateWebViewEnvironmentWithOptionsInternal module=" + narrow(used.wstring()) +
                    "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll alwaysTrue=1 runtimeKind=0" + tail);
      // The runtime's environment is used like the loader's.
      EXPECT_TRUE(waitUntil([&] { return !page.posted().empty(); }, 5s)) << "no hello after ready";
      break;
    }
    case Found::Nothing: {
      MessageBoxView box;
      // The lambda stores the box it finds, so the checks below read the same one.
      ASSERT_TRUE(waitUntil([&] { return (box = findMessageBox(korvel.pid())).window != nullptr; }, 5s))
          << "no missing-runtime message";
      EXPECT_FALSE(page.called("loader.")) << "a loader outside the program's folder was used";
      EXPECT_FALSE(page.called("runtime."));
      EXPECT_EQ(box.caption, L"Korvel");
      const std::wstring head = L"Korvel needs the Microsoft Edge WebView2 Runtime.";
      const std::wstring install = L"Install it from https://";
      const std::wstring end = L" and start Korvel again.";
      const std::wstring& text = box.text;
      EXPECT_EQ(text.rfind(head, 0), 0u) << narrow(text);
      const std::size_t installAt = text.find(install);
      ASSERT_NE(installAt, std::wstring::npos) << narrow(text);
      // Whatever stands between the two sentences must be exactly one line break, in either form.
      const std::wstring lineBreak = text.substr(head.size(), installAt - head.size());
      EXPECT_TRUE(lineBreak == L"\n" || lineBreak == L"\r\n") << narrow(text);
      // Keeps the unsigned subtraction below from wrapping round on a short text.
      ASSERT_GE(text.size(), end.size());
      EXPECT_EQ(text.substr(text.size() - end.size()), end) << narrow(text);
      const std::wstring address = text.substr(installAt + 16, text.size() - end.size() - installAt - 16);
      EXPECT_NE(address.find(L"microsoft.com/"), std::wstring::npos) << narrow(address);
      EXPECT_EQ(address.find(L' '), std::wstring::npos) << narrow(address);

      // Once it is closed the program goes on without a page.
      box.pressOk();
      // The first box must be gone before the search for a second one below means anything.
      ASSERT_TRUE(waitUntil([&] { return !::IsWindow(box.window); }, 3s));
      ASSERT_TRUE(folder.sendCommands(R"({"cmd":"add","name":"No Page"})"
                                      "\n"));
      EXPECT_TRUE(statusShows(R"("name":"No Page")")) << statusText();
      EXPECT_TRUE(korvel.running());
      EXPECT_FALSE(findMessageBox(korvel.pid()).window) << "the message came twice";
      break;
    }
  }
}

// The trailing flags are positional: one true sets libraryMissing, false and true set
// loaderInWorkingFolder. 86.0.1150.0 and 86.0.1149.38 lie on either side of the version limit, as
// 1150 counts and 1149 does not. The names become part of the test names, so they must be unique
// and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Wine, WebViewFinding,
    ::testing::Values(FindingCase{"OwnFolderBeforeRegistry", true, L"", L"120.0.2210.91", Found::Loader},
                      FindingCase{"UserRuntime", false, L"", L"120.0.2210.91", Found::UserRuntime},
                      FindingCase{"MachineBeforeUser", false, L"121.0.2277.83", L"120.0.2210.91",
                                  Found::MachineRuntime},
                      FindingCase{"OldestVersionThatCounts", false, L"", L"86.0.1150.0", Found::UserRuntime},
                      FindingCase{"VersionTooOld", false, L"", L"86.0.1149.38", Found::Nothing},
                      FindingCase{"RuntimeFolderWithoutLibrary", false, L"", L"120.0.2210.91", Found::Nothing, true},
                      FindingCase{"NotInstalled", false, L"", L"", Found::Nothing},
                      FindingCase{"NotFromTheCurrentFolder", false, L"", L"", Found::Nothing, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvel::wine
