// The web view as korvel.exe drives it, seen through the test build of
// WebView2Loader.dll: the calls in their order, the page's messages both
// ways, and what happens when a step fails.
#include <algorithm>
#include <thread>

#include "wine_case.h"

namespace korvel::wine {
namespace {

namespace fs = std::filesystem;

// The first message the page must get when the port driver is absent. It is compared as a whole
// string, so the order of the keys, the default settings and the version all count, and a change
// to any of them in the program has to be made here too.
const std::string kHelloWithoutEngine =
    R"({"type":"hello","running":false,)"
    R"("error":"The Korvel port driver isn't installed. Install it, then start Korvel again.",)"
    R"("sdkUrl":"https://www.tobias-erichsen.de/software/virtualmidi.html","sdkLabel":"Get the vdVirtualMIDI driver",)"
    R"("guard":{"enabled":true,"maxRate":5000,"autoReopen":true},"autostart":false,"closeToTray":true,)"
    R"("ui":{},"loopMidi":{"running":false,"ports":[]},"version":"1.0.0","platform":"windows","engine":""})";

// Writes a window handle the way the fake logs it after "parent=", as lower-case hex without
// leading zeros: handle 0x10052 gives "0x10052". The longest result, 16 digits with the prefix and
// the final null, takes 19 of the 32 characters.
std::string hexWindow(HWND window) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window)));
  return buffer;
}

bool isTick(const std::string& json) { return json.rfind(R"({"type":"tick",)", 0) == 0; }

// The host name the program mapped its page folder to.
std::string mappedHost(const FakePage& page) {
  // Read from the log of calls, so it is empty until the mapping was made. Callers wait for the
  // page's hello first, which comes later than the mapping.
  const auto mapping = page.calls("WebView3.SetVirtualHostNameToFolderMapping host=");
  if (mapping.empty()) return {};
  const std::string& text = mapping.front().text;
  // Steps over the five characters of "host=". For "host=a.test folder=..." the start is at the
  // "a" and the next space ends it, which leaves "a.test".
  const std::size_t start = text.find("host=") + 5;
  return text.substr(start, text.find(' ', start) - start);
}

// Shared ground of the tests here and base of the four fixtures with parameters. Its helpers keep
// no state of their own: each one works out its answer from what the fake has logged so far, so a
// test has to wait for an event before it counts it.
class WebView : public WineCase {
 protected:
  // Starts the program and waits until the page has had its hello.
  KorvelRun& startWithPage(const Start& how) {
    KorvelRun& korvel = start(how);
    // The result is not passed on. After ten seconds without a message the test carries on, and
    // its own checks have to notice that.
    waitUntil([&] { return !page.posted().empty(); }, 10s);
    return korvel;
  }
  KorvelRun& startWithPage() { return startWithPage(Start{}); }

  // Counts every hello since the program started. The page gets one each time it says ready, so a
  // rise in this number is the sign that it has come back.
  std::size_t hellos() const { return page.postedWith(R"({"type":"hello",)"); }

  // No dialog or message box opened inside one of WebView2's handlers.
  void expectNoDialogInsideAHandler() const {
    // Also passes when no dialog was logged at all, so a test that needs one has to check the
    // count itself, as the export test does.
    for (const FakeCall& call : page.calls("dialog opened")) EXPECT_EQ(call.text, "dialog opened inside=none");
  }

  // Counts the ticks from the first time up to, but not including, the second, both in
  // GetTickCount64 milliseconds. Passing ~0ull as the second leaves the end open.
  std::size_t ticksBetween(std::uint64_t from, std::uint64_t to) const {
    std::size_t n = 0;
    for (const FakeCall& call : page.calls("WebView.PostWebMessageAsJson {\"type\":\"tick\""))
      if (call.tick >= from && call.tick < to) ++n;
    return n;
  }
};

TEST_F(WebView, ReadyGetsTheExactHelloBeforeAnyTick) {
  startWithPage();
  const auto posted = page.posted();
  // Stops the test here, because front() on an empty list is undefined.
  ASSERT_FALSE(posted.empty()) << "nothing was posted to the page after it said ready";
  // Being the very first message, it also shows that no tick went out ahead of it.
  EXPECT_EQ(posted.front(), kHelloWithoutEngine);
}

TEST_F(WebView, NoTicksBeforeThePageIsReady) {
  Start how;
  // Keeps the fake page from saying ready by itself; the test says it further down.
  how.extra = {{L"KORVEL_FAKE_WEBVIEW_READY", L"0"}};
  KorvelRun& korvel = start(how);
  ASSERT_TRUE(waitUntil([&] { return page.called("WebView.Navigate"); }, 10s));
  // At about thirty ticks a second some 45 would fall into this pause if the timer did not wait
  // for the page.
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(page.posted().empty()) << page.posted().front();
  ASSERT_TRUE(page.postString(R"({"cmd":"ready"})"));
  // Two messages are needed, the hello and the first tick after it, as both are looked at below.
  ASSERT_TRUE(waitUntil([&] { return page.posted().size() >= 2; }, 5s));
  EXPECT_EQ(page.posted().front(), kHelloWithoutEngine);
  EXPECT_TRUE(isTick(page.posted()[1]));
  EXPECT_TRUE(korvel.running());
}

TEST_F(WebView, TicksComeAboutThirtyTimesASecondOnlyWhileTheWindowIsVisible) {
  KorvelRun& korvel = startWithPage();
  HWND window = korvel.mainWindow();
  ASSERT_NE(window, nullptr);
  // While it is shown ticks keep coming, as often as a busy machine lets
  // the timer run, and never more often than every 25 ms.
  const std::uint64_t visibleFrom = ::GetTickCount64();
  // Only a lower bound on the count with ten seconds to reach it, so a slow machine does not fail
  // the test.
  ASSERT_TRUE(waitUntil([&] { return ticksBetween(visibleFrom, ~0ull) >= 30; }, 10s)) << "ticks with the window shown";
  const std::uint64_t visibleTo = ::GetTickCount64();
  // Over 1000 ms this allows 1000 / 25 + 2 = 42 ticks; the extra two cover the edges of the span.
  EXPECT_LE(ticksBetween(visibleFrom, visibleTo), (visibleTo - visibleFrom) / 25 + 2)
      << "ticks in " << visibleTo - visibleFrom << " ms with the window shown";

  // Closing hides it to the tray, the default.
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(waitUntil([&] { return !::IsWindowVisible(window); }, 3s));
  EXPECT_TRUE(waitUntil([&] { return page.called("Controller.put_IsVisible 0"); }, 2s));
  // Lets a tick that was already under way reach the log before the silent span begins.
  std::this_thread::sleep_for(300ms);
  const std::uint64_t hiddenFrom = ::GetTickCount64();
  std::this_thread::sleep_for(1500ms);
  // The span has a fixed length, so ticks after the window is shown again can never be counted
  // into it.
  EXPECT_EQ(ticksBetween(hiddenFrom, hiddenFrom + 1500), 0u) << "ticks while the window is hidden";

  askToShow(window);
  ASSERT_TRUE(waitUntil([&] { return ::IsWindowVisible(window) != FALSE; }, 3s));
  EXPECT_TRUE(waitUntil([&] { return page.called("Controller.put_IsVisible 1"); }, 2s));
  const std::uint64_t shownAgain = ::GetTickCount64();
  EXPECT_TRUE(waitUntil([&] { return ticksBetween(shownAgain, ~0ull) > 5; }, 10s));
}

TEST_F(WebView, CallsFollowTheCreationOrder) {
  KorvelRun& korvel = startWithPage();
  HWND window = korvel.mainWindow();
  ASSERT_NE(window, nullptr);
  const std::string host = mappedHost(page);
  ASSERT_FALSE(host.empty()) << "no folder mapping";
  // The four endings are reserved names that no public site can have, so mapping the host cannot
  // hide a real one. The size must exceed the ending's, which rules out a bare ".test" and keeps
  // the subtraction from wrapping.
  const bool reserved = [&] {
    for (const std::string tld : {".invalid", ".localhost", ".test", ".example"})
      if (host.size() > tld.size() && host.compare(host.size() - tld.size(), tld.size(), tld) == 0) return true;
    return false;
  }();
  EXPECT_TRUE(reserved) << host << " could be a real site";

  RECT client{};
  ::GetClientRect(window, &client);
  const std::string exeFolder = narrow(Deployment::get().withLoader.wstring());
  const std::string home = narrow(folder.home().wstring());
  // Each entry is the beginning of a logged call, in the order in which they must come. Other
  // calls may stand between them, such as the settings, which are checked separately below.
  const std::vector<std::string> expected = {
      "loader.CreateCoreWebView2EnvironmentWithOptions module=" + exeFolder + "\\WebView2Loader.dll" +
          " browserFolder=(null) userDataFolder=" + home + "\\WebView2 options=0x0",
      "EnvironmentCompletedHandler.QueryInterface own=yes unknown=yes",
      "Environment.CreateCoreWebView2Controller parent=" + hexWindow(window),
      "ControllerCompletedHandler.QueryInterface own=yes unknown=yes",
      "Controller.get_CoreWebView2",
      "Controller.QueryInterface {C979903E-D4CA-4228-92EB-47EE3FA96EAB} yes",
      "Controller2.put_DefaultBackgroundColor a=255 r=8 g=11 b=12",
      "WebView.get_Settings",
      "WebView.QueryInterface {A0D6DF20-3B92-416D-AA0C-437A9C727857} yes",
      "WebView3.SetVirtualHostNameToFolderMapping host=" + host + " folder=" + exeFolder + "\\web access=2",
      "WebView.add_WebMessageReceived",
      "WebMessageReceivedHandler.QueryInterface own=yes unknown=yes",
      "WebView.add_NewWindowRequested",
      "NewWindowRequestedHandler.QueryInterface own=yes unknown=yes",
      "Controller.put_Bounds 0,0," + std::to_string(client.right) + "," + std::to_string(client.bottom),
      "WebView.Navigate https://" + host + "/index.html",
  };
  const auto calls = page.calls();
  // Index at which the search for the next step begins. A step found at index 4 moves it to 5, so
  // a later step can't be satisfied by an earlier call, and a step listed twice would need two
  // calls.
  std::size_t at = 0;
  for (const std::string& step : expected) {
    const auto found = std::find_if(calls.begin() + static_cast<std::ptrdiff_t>(at), calls.end(),
                                    [&](const FakeCall& c) { return c.text.rfind(step, 0) == 0; });
    // On failure the whole log is printed, each call cut to 160 characters, since the missing step
    // alone doesn't show what happened instead.
    ASSERT_NE(found, calls.end()) << "missing, or out of order: " << step << "\n"
                                  << [&] {
                                       std::string all;
                                       for (const FakeCall& c : calls) all += c.text.substr(0, 160) + "\n";
                                       return all;
                                     }();
    at = static_cast<std::size_t>(found - calls.begin()) + 1;
  }

  // The four settings, between reading them and navigating.
  for (const std::string setting : {"Settings.put_AreDevToolsEnabled 1", "Settings.put_AreDefaultContextMenusEnabled 0",
                                    "Settings.put_IsStatusBarEnabled 0", "Settings.put_IsZoomControlEnabled 0"}) {
    // Compared as a whole, unlike the steps above, so the value 0 or 1 counts as well as the call.
    const auto settingAt =
        std::find_if(calls.begin(), calls.end(), [&](const FakeCall& c) { return c.text == setting; });
    const auto readAt =
        std::find_if(calls.begin(), calls.end(), [](const FakeCall& c) { return c.text == "WebView.get_Settings"; });
    const auto navigateAt = std::find_if(calls.begin(), calls.end(),
                                         [](const FakeCall& c) { return c.text.rfind("WebView.Navigate", 0) == 0; });
    // The four may come in any order among themselves. The loop above has already made sure that
    // both the read and the navigation are in the log, so only the setting can be missing here.
    EXPECT_TRUE(settingAt != calls.end() && readAt < settingAt && settingAt < navigateAt) << setting;
  }
}

TEST_F(WebView, TheWindowSizeReachesTheBounds) {
  KorvelRun& korvel = startWithPage();
  HWND window = korvel.mainWindow();
  ASSERT_NE(window, nullptr);
  ::SetWindowPos(window, nullptr, 0, 0, 900, 700, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  // Read after the resize and not taken from 900 by 700, because the bounds follow the client
  // area, which is smaller than the window by its frame.
  RECT client{};
  ::GetClientRect(window, &client);
  const std::string bounds =
      "Controller.put_Bounds 0,0," + std::to_string(client.right) + "," + std::to_string(client.bottom);
  EXPECT_TRUE(waitUntil([&] { return page.called(bounds); }, 3s)) << bounds;
}

TEST_F(WebView, OnlyStringsFromTheOwnDocumentReachTheCommands) {
  startWithPage();
  const std::string host = mappedHost(page);
  ASSERT_FALSE(host.empty());
  // Near misses of the page's own address: the host as the start of a longer one, the wrong
  // scheme, and the host inside another site's path. A check that merely looked for the host in
  // the text would let these through.
  const std::vector<std::string> foreignSources = {
      "https://example.com/index.html",
      "https://" + host + ".evil.example/index.html",
      "http://" + host + "/index.html",
      "https://evil.example/https://" + host + "/index.html",
      "about:blank",
  };
  int n = 0;
  for (const std::string& source : foreignSources)
    ASSERT_TRUE(page.postForeign(source, R"({"cmd":"add","name":"Foreign )" + std::to_string(++n) + R"("})"));
  // Comes from the page but as a JSON object instead of a string, which must be ignored too.
  ASSERT_TRUE(page.postJson(R"({"cmd":"add","name":"Object"})"));
  // Another page of the same host is accepted: scheme and host decide, not the path.
  ASSERT_TRUE(page.postForeign("https://" + host + "/other.html", R"({"cmd":"add","name":"Own Page"})"));
  // Sent last on purpose of order: once "Own" shows in the status, the earlier messages have had
  // their turn, and a name still absent was refused and isn't just late.
  ASSERT_TRUE(page.postString(R"({"cmd":"add","name":"Own"})"));

  ASSERT_TRUE(statusShows(R"("name":"Own")")) << statusText();
  const std::string status = statusText();
  EXPECT_EQ(status.find("Foreign"), std::string::npos) << status;
  EXPECT_EQ(status.find("Object"), std::string::npos) << status;
  EXPECT_NE(status.find(R"("name":"Own Page")"), std::string::npos) << status;
}

TEST_F(WebView, NewWindowRequestsAreMarkedHandled) {
  startWithPage();
  ASSERT_TRUE(page.requestNewWindow("https://example.com/"));
  ASSERT_TRUE(waitUntil([&] { return page.called("page.newwindow"); }, 3s));
  // With the request marked as handled WebView2 opens no window of its own for it.
  EXPECT_EQ(page.calls("page.newwindow").front().text,
            "page.newwindow uri=https://example.com/ handled=1 result=0x00000000");
}

struct WebFolderCase {
  const char* name;
  std::wstring value;  // KORVEL_WEB; empty: not set
  // Tells a variable that is absent from one that is set to an empty value; both must lead to the
  // program's own folder.
  bool set;
  bool used;  // the value is the mapped folder
};

class WebFolder : public WebView, public ::testing::WithParamInterface<WebFolderCase> {};

TEST_P(WebFolder, ComesFromTheVariableOnlyWhenItFits) {
  Start how;
  if (GetParam().set) how.extra = {{L"KORVEL_WEB", GetParam().value}};
  startWithPage(how);
  // The folder the mapping must name: the variable's value as given, or "web" beside the program.
  const std::string folderUsed =
      GetParam().used ? narrow(GetParam().value) : narrow(Deployment::get().withLoader.wstring()) + "\\web";
  ASSERT_TRUE(waitUntil([&] { return page.called("WebView3.SetVirtualHostNameToFolderMapping"); }, 5s));
  // The host comes before this part and isn't of interest here. With " folder=" in front and "
  // access=2" behind, a longer or shortened path does not match.
  EXPECT_NE(
      page.calls("WebView3.SetVirtualHostNameToFolderMapping").front().text.find(" folder=" + folderUsed + " access=2"),
      std::string::npos)
      << page.calls("WebView3.SetVirtualHostNameToFolderMapping").front().text;
}

// The long value has 3 + 257 = 260 characters, as many as MAX_PATH, which includes the final null,
// so it is just one too long for a buffer of that size. The folder of "Given" is not created, as
// only the call is looked at.
INSTANTIATE_TEST_SUITE_P(Wine, WebFolder,
                         ::testing::Values(WebFolderCase{"Unset", L"", false, false},
                                           WebFolderCase{"Given", L"C:\\korvel-page", true, true},
                                           WebFolderCase{"Empty", L"", true, false},
                                           WebFolderCase{"TooLong", L"C:\\" + std::wstring(257, L'p'), true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A home folder given to the program or the variable is enough to turn the developer tools on;
// with neither they stay off. The number is the one the fake logs for the setting.
struct DevToolsCase {
  const char* name;
  bool ownHome;
  bool variable;
  int enabled;
};

class DevTools : public WebView, public ::testing::WithParamInterface<DevToolsCase> {};

TEST_P(DevTools, AreOnWithAGivenHomeOrTheVariable) {
  Start how;
  how.ownHome = GetParam().ownHome;
  if (GetParam().variable) how.extra = {{L"KORVEL_DEVTOOLS", L"1"}};
  startWithPage(how);
  ASSERT_TRUE(waitUntil([&] { return page.called("Settings.put_AreDevToolsEnabled"); }, 5s));
  EXPECT_EQ(page.calls("Settings.put_AreDevToolsEnabled").front().text,
            "Settings.put_AreDevToolsEnabled " + std::to_string(GetParam().enabled));
}

INSTANTIATE_TEST_SUITE_P(Wine, DevTools,
                         ::testing::Values(DevToolsCase{"GivenHome", true, false, 1},
                                           DevToolsCase{"DefaultHome", false, false, 0},
                                           DevToolsCase{"DefaultHomeWithVariable", false, true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// One step at which the fake is told to fail, and what must follow. The step's name goes to the
// fake through the environment and also names the test.
struct FailingStep {
  const char* step;
  bool missingRuntimeMessage;
  // Whether the page is loaded in spite of the failure.
  bool navigates;
  bool givesUp = false;  // a new web view fails the same way, until "Try again" is offered
};

class FailingWebView : public WebView, public ::testing::WithParamInterface<FailingStep> {};

TEST_P(FailingWebView, LeavesTheProgramRunning) {
  const std::string step = GetParam().step;
  Start how;
  how.extra = {{L"KORVEL_FAKE_WEBVIEW_FAIL", wide(step)}};
  KorvelRun& korvel = start(how);
  ASSERT_NE(korvel.mainWindow(), nullptr);
  // The failing step is being answered: the loader's call was made, or the
  // fake is about to invoke the handler of that step.
  const std::string answered = step == "loader"                    ? "loader."
                               : step.rfind("environment", 0) == 0 ? "EnvironmentCompletedHandler.QueryInterface"
                               : step == "controllercall"          ? "Environment.CreateCoreWebView2Controller"
                                                                   : "ControllerCompletedHandler.QueryInterface";
  ASSERT_TRUE(waitUntil([&] { return page.called(answered); }, 10s)) << answered;
  MessageBoxView box;
  // Where no message is due, the full 700 ms pass to show that none turns up; where one is due,
  // the wait ends as soon as it is there.
  const bool boxShown = waitUntil([&] { return (box = findMessageBox(korvel.pid())).window != nullptr; },
                                  GetParam().missingRuntimeMessage ? 5s : 700ms);
  EXPECT_EQ(boxShown, GetParam().missingRuntimeMessage) << "the missing-runtime message";
  if (boxShown) {
    EXPECT_EQ(box.text.rfind(L"Korvel needs the Microsoft Edge WebView2 Runtime.", 0), 0u);
    expectNoDialogInsideAHandler();
    box.pressOk();
  }
  if (GetParam().givesUp) {
    HWND window = korvel.mainWindow();
    // This has to come before the counts below, which are final only when the program has stopped
    // trying.
    EXPECT_TRUE(waitUntil([&] { return pageMessage(window).tryAgain; }, 10s)) << "no Try again";
    EXPECT_EQ(pageMessage(window).text, L"Korvel's page stopped.");
    // The first controller and three new web views.
    EXPECT_EQ(page.calls("Environment.CreateCoreWebView2Controller").size(), 4u);
    // As many as the controllers, because every new attempt starts over at the loader.
    EXPECT_EQ(page.calls("loader.").size(), 4u);
  }
  if (GetParam().navigates)
    EXPECT_TRUE(waitUntil([&] { return page.called("WebView.Navigate"); }, 3s));
  else
    EXPECT_FALSE(page.called("WebView.Navigate"));
  // The command goes through the home folder and not through the page, so it works in the cases
  // that never get one.
  ASSERT_TRUE(folder.sendCommands(R"({"cmd":"add","name":"Still Here"})"
                                  "\n"));
  EXPECT_TRUE(statusShows(R"("name":"Still Here")")) << statusText();
  EXPECT_TRUE(korvel.running());
}

// The first three leave no environment and count as a missing runtime. The next two leave no
// controller, so new attempts are made until the program gives up. The last three fail only
// something the page can do without, and it is still loaded.
INSTANTIATE_TEST_SUITE_P(Wine, FailingWebView,
                         ::testing::Values(FailingStep{"loader", true, false}, FailingStep{"environment", true, false},
                                           FailingStep{"environmentnull", true, false},
                                           FailingStep{"controllercall", false, false, true},
                                           FailingStep{"controller", false, false, true},
                                           FailingStep{"controller2", false, true},
                                           FailingStep{"webview3", false, true}, FailingStep{"settings", false, true}),
                         [](const auto& info) { return std::string(info.param.step); });

TEST_F(WebView, ExportOpensTheSaveDialogOutsideWebView2sHandlerAndSaves) {
  KorvelRun& korvel = startWithPage();
  // In this raw string \n is the JSON escape of two characters; the saved file must hold a real
  // line break in its place.
  ASSERT_TRUE(page.postString(R"({"cmd":"export","text":"line one\nline two","name":"monitor.txt"})"));
  MessageBoxView dialog;
  // findMessageBox finds the save dialog as well, so the same helper serves here.
  ASSERT_TRUE(waitUntil([&] { return (dialog = findMessageBox(korvel.pid())).window != nullptr; }, 5s))
      << "no save-as dialog";
  // Makes the next check meaningful, as that one would also pass with no dialog in the log.
  ASSERT_EQ(page.calls("dialog opened").size(), 1u);
  expectNoDialogInsideAHandler();
  // The page goes on meanwhile: the dialog's own loop runs the timer.
  const std::size_t ticks = page.postedWith(R"({"type":"tick",)");
  EXPECT_TRUE(waitUntil([&] { return page.postedWith(R"({"type":"tick",)") > ticks + 5; }, 3s));

  const fs::path target = folder.path() / "exported.txt";
  ASSERT_TRUE(saveAs(dialog.window, target.wstring()));
  ASSERT_TRUE(waitUntil([&] { return fs::exists(target); }, 5s)) << "nothing saved";
  EXPECT_EQ(readFile(target), "line one\nline two");
  std::string escaped;
  // The notice travels as JSON, where each backslash is doubled: C:\a is looked for as C:\\a.
  for (char c : narrow(target.wstring())) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  EXPECT_TRUE(waitUntil([&] { return page.postedWith("Saved the monitor to " + escaped) > 0; }, 5s)) << escaped;
}

// A way for one of WebView2's processes to fail, and the call that must follow. A failed renderer
// needs only a reload, while the loss of the browser process takes a new web view from the loader
// on.
struct ProcessFailure {
  const char* name;
  int kind;
  const char* recovery;    // the call that mends it
  // Counted over the whole log. The loader was already called once at the start, so its recovery
  // makes 2; a reload has not happened before, so one makes 1.
  std::size_t recoveries;  // how many of it there are then
};

class FailingProcess : public WebView, public ::testing::WithParamInterface<ProcessFailure> {};

TEST_P(FailingProcess, IsToldAndThePageComesBack) {
  KorvelRun& korvel = startWithPage();
  HWND window = korvel.mainWindow();
  ASSERT_NE(window, nullptr);
  // Fixes the starting point, so that the second hello below can only come from the recovery.
  ASSERT_TRUE(waitUntil([&] { return hellos() == 1; }, 5s));
  ASSERT_TRUE(page.failProcess(GetParam().kind));
  EXPECT_TRUE(waitUntil([&] { return page.calls(GetParam().recovery).size() == GetParam().recoveries; }, 5s))
      << GetParam().recovery;
  // The page said "ready" again and got its hello, then the notice.
  EXPECT_TRUE(waitUntil([&] { return hellos() == 2; }, 5s)) << "the page did not come back";
  EXPECT_TRUE(waitUntil([&] { return page.postedWith("Korvel's page stopped. Reloading it") == 1; }, 5s))
      << "no notice";
  // An empty text means that the window's own message has been taken down and the page has its
  // place again.
  EXPECT_TRUE(waitUntil([&] { return pageMessage(window).text.empty(); }, 3s)) << narrow(pageMessage(window).text);
  EXPECT_TRUE(page.called("Controller.put_IsVisible 0")) << "the page was not hidden for the message";
  // Counts the whole run, so showing the page for the first time must not add a call of this kind.
  EXPECT_EQ(page.calls("Controller.put_IsVisible 1").size(), 1u) << "the page was not shown again";
}

// The kinds are the values of COREWEBVIEW2_PROCESS_FAILED_KIND that belong to the names beside
// them.
INSTANTIATE_TEST_SUITE_P(Wine, FailingProcess,
                         ::testing::Values(ProcessFailure{"RendererExited", 1, "WebView.Reload", 1},
                                           ProcessFailure{"RendererUnresponsive", 2, "WebView.Reload", 1},
                                           ProcessFailure{"BrowserExited", 0,
                                                          "loader.CreateCoreWebView2EnvironmentWithOptions", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A page that keeps failing is brought back three times a minute; then the
// window keeps its message and offers "Try again", as the tray menu does.
TEST_F(WebView, AfterThreeRecoveriesAMinuteTryAgainIsOffered) {
  KorvelRun& korvel = startWithPage();
  HWND window = korvel.mainWindow();
  ASSERT_NE(window, nullptr);
  // Fails the renderer and waits until the page is back or the window gave up.
  const auto fail = [&] {
    // Taken before the failure, so that only a new hello counts as the page being back.
    const std::size_t before = hellos();
    if (!page.failProcess(1)) return false;  // the renderer exited
    // Either end will do here; the checks after each loop tell which one it was.
    return waitUntil([&] { return hellos() > before || pageMessage(window).tryAgain; }, 5s);
  };
  // The first three failures are each mended by a reload, the fourth is not and ends in "Try
  // again".
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(fail()) << "failure " << i + 1;
  ASSERT_TRUE(pageMessage(window).tryAgain);
  EXPECT_EQ(pageMessage(window).text, L"Korvel's page stopped.");
  EXPECT_EQ(page.calls("WebView.Reload").size(), 3u);
  // One from the start and one after each of the three reloads.
  EXPECT_EQ(hellos(), 4u);

  // The window's button makes a new web view.
  ::PostMessageW(pageMessage(window).tryAgainButton, BM_CLICK, 0, 0);
  // The second loader call shows that a new web view was made and not a fourth reload; its page
  // brings the hellos from 4 to 5.
  EXPECT_TRUE(waitUntil([&] { return page.calls("loader.").size() == 2 && hellos() == 5; }, 5s));
  // The old message must be gone before fail() is used again, or its "Try again" would be taken
  // for the result of the next failure.
  EXPECT_TRUE(waitUntil([&] { return pageMessage(window).text.empty(); }, 3s));

  // Again: "Try again" counted as one, so the third failure gives up.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(fail()) << "failure " << i + 5;
  ASSERT_TRUE(pageMessage(window).tryAgain);
  HWND menu = openMenu(korvel);
  ASSERT_NE(menu, nullptr);
  choose(menu, 2);
  // The third loader call: one from the start, one from the button and this one.
  EXPECT_TRUE(waitUntil([&] { return page.calls("loader.").size() == 3; }, 5s)) << "the tray's Try again";
  EXPECT_TRUE(waitUntil([&] { return pageMessage(window).text.empty(); }, 5s));
}

TEST_F(WebView, MovesAndActivationReachTheController) {
  KorvelRun& korvel = startWithPage();
  HWND window = korvel.mainWindow();
  ASSERT_NE(window, nullptr);
  ::SetWindowPos(window, nullptr, 30, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The size was left alone, so this call has to come from the move. WebView2 can't see its parent
  // move and must be told.
  EXPECT_TRUE(waitUntil([&] { return page.called("Controller.NotifyParentWindowPositionChanged"); }, 3s));
  // Activated again after Alt-Tab, the keyboard goes to the page.
  ::PostMessageW(window, WM_ACTIVATE, WA_ACTIVE, 0);
  // 0 is the reason for focus set by the program, as opposed to focus that arrives by the Tab key.
  EXPECT_TRUE(waitUntil([&] { return page.called("Controller.MoveFocus 0"); }, 3s));
}

}  // namespace
}  // namespace korvel::wine
