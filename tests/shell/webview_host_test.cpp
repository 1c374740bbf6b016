/*
 * Drives a WebViewHost against a simulated WebView2 and compares the calls it logs, from creating
 * the environment through navigation, page messages and recovery to closing. The simulated runtime
 * finishes nothing by itself: a test completes the environment first and the controller after it.
 * Work that the host puts off waits in TestWindow until runLoop, so a test can look at the state
 * right after a handler returned and again once the loop has run. After a failure the host keeps
 * the web view hidden until the page posts a message, which is why recovery tests let the page
 * speak before they expect it back.
 */
#include "shell/webview_host.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/notices.h"
#include "sim/sim_environment.h"
#include "sim/sim_shell.h"
#include "sim/sim_webview2.h"
#include "sim/test_clock.h"

namespace korvel {
namespace {

using platform::HResult;

const std::u16string kLoader = u"C:\\Korvel\\WebView2Loader.dll";
const std::u16string kPage = u"https://korvel.invalid/index.html";
// The home folder C:\home given to create() appears here with WebView2 appended as the data
// folder.
const std::string kCreateEnvironment = "CreateCoreWebView2EnvironmentWithOptions(null,C:\\home\\WebView2,null)";
constexpr HResult kEFail = static_cast<HResult>(0x80004005u);

// The main window as the host sees it: the work it runs later waits here
// until the test lets the message loop go on.
class TestWindow final : public WebViewWindow {
 public:
  webview2::WindowHandle handle() override { return reinterpret_cast<void*>(0x1234); }
  // These numbers come back as put_Bounds(0,0,1180,760) in the expected logs.
  webview2::WebViewRect clientRect() override { return {0, 0, 1180, 760}; }
  void runSoon(std::function<void()> work) override { soon.push_back(std::move(work)); }
  void showPageMessage(PageMessage message) override { messages.push_back(message); }

  // Runs what was queued, and what that queues, as the loop would.
  void runLoop() {
    while (!soon.empty()) {
      // Moved out and erased before it runs, because the work may call runSoon: that can
      // reallocate the vector, and a reference to its front would then dangle.
      auto work = std::move(soon.front());
      soon.erase(soon.begin());
      work();
    }
  }
  // Nothing shown yet and a last message of None read the same here; a test that must tell them
  // apart looks at messages itself.
  PageMessage shown() const { return messages.empty() ? PageMessage::None : messages.back(); }

  std::vector<std::function<void()>> soon;
  std::vector<PageMessage> messages;
};

// Matches the whole entry, arguments included, at any place in the log.
bool logged(const std::vector<std::string>& log, const std::string& call) {
  return std::find(log.begin(), log.end(), call) != log.end();
}

std::size_t count(const std::vector<std::string>& log, const std::string& call) {
  return static_cast<std::size_t>(std::count(log.begin(), log.end(), call));
}

class WebViewHostTest : public ::testing::Test {
 protected:
  // The loader sits beside the program so that findWebView has something to return. The notices do
  // not belong to the fixture, so they are emptied before and after each test to keep one test's
  // messages out of the next.
  WebViewHostTest() {
    webview.installLoader(kLoader);
    (void)notices().drain();
  }
  ~WebViewHostTest() override { (void)notices().drain(); }

  WebViewHost& makeHost() {
    // The new host is built before the assignment destroys the old one, so for a moment both
    // exist. References returned by earlier calls are dangling afterwards.
    host = std::make_unique<WebViewHost>(window, [this](std::u16string_view text) { commands.emplace_back(text); });
    return *host;
  }

  // Creation through to a configured web view.
  WebViewHost& ready(WebViewPlaces places = {u"C:\\home", false, u"C:\\Korvel"}) {
    WebViewHost& h = makeHost();
    // create() only starts the work. The controller is asked for when the environment completes,
    // so the two completions below cannot change places.
    EXPECT_TRUE(h.create(findWebView(u"C:\\Korvel"), places));
    EXPECT_EQ(webview.completeEnvironment(), 0);
    EXPECT_EQ(webview.completeController(), 0);
    return h;
  }

  // The page says something, as it does once it has loaded.
  void pageSpeaks() {
    // A message from the page is also the sign that it is up: after a failure it takes the
    // window's message away and shows the web view again. The loop then delivers the queued
    // command.
    EXPECT_EQ(webview.postFromPage(kPage, u"{\"cmd\":\"ready\"}"), 0);
    window.runLoop();
  }

  sim::ScopedEnvironment env;
  sim::SimShell shell;
  sim::SimWebView2 webview;
  sim::ScopedTestClock time;
  TestWindow window;
  // Declared after the window and the simulators, so it is destroyed before them and can still
  // call them while it goes.
  std::unique_ptr<WebViewHost> host;
  std::vector<std::u16string> commands;
};

TEST_F(WebViewHostTest, CallsAndTheirOrderFromCreationToNavigation) {
  ready();
  // The whole log is compared, so an extra, missing or moved call fails the test. The folder
  // mapping and the handlers must precede Navigate: otherwise the page's host name would lead
  // nowhere, and its first message could be lost.
  EXPECT_EQ(webview.log, (std::vector<std::string>{
                             kCreateEnvironment,
                             "CreateCoreWebView2Controller(window)",
                             "get_CoreWebView2",
                             "put_DefaultBackgroundColor(255,8,11,12)",
                             "get_Settings",
                             "put_AreDevToolsEnabled(0)",
                             "put_AreDefaultContextMenusEnabled(0)",
                             "put_IsStatusBarEnabled(0)",
                             "put_IsZoomControlEnabled(0)",
                             "SetVirtualHostNameToFolderMapping(korvel.invalid,C:\\Korvel\\web,2)",
                             "add_WebMessageReceived",
                             "add_NewWindowRequested",
                             "add_ProcessFailed",
                             "put_Bounds(0,0,1180,760)",
                             "Navigate(https://korvel.invalid/index.html)",
                         }));
  EXPECT_TRUE(host->exists());
  EXPECT_TRUE(webview.handlersAnswerTheirIds());
  EXPECT_TRUE(shell.record().messageBoxes.empty());
  EXPECT_TRUE(window.messages.empty());
  // One reference each is the host's; the extra interfaces were let go.
  EXPECT_EQ(webview.controllerRefs(), 1);
  EXPECT_EQ(webview.webViewRefs(), 1);
  host->release();
  EXPECT_EQ(webview.controllerRefs(), 0);
  EXPECT_EQ(webview.webViewRefs(), 0);
  EXPECT_FALSE(host->exists());
}

TEST_F(WebViewHostTest, DevToolsAndPageFolderFollowTheEnvironment) {
  // Developer tools are on when the home folder was given or KORVEL_DEVTOOLS exists, even with an
  // empty value, as the second row shows. KORVEL_WEB replaces the page folder, but an empty value
  // or one of 260 characters falls back to the web folder beside the program.
  const struct {
    std::vector<std::pair<std::u16string, std::u16string>> vars;
    bool homeGiven;
    std::u16string exeDir;  // empty: the program's own path could not be read
    std::string devTools;
    std::string folder;  // empty: nothing is mapped and the page is missing
  } cases[] = {
      {{}, true, u"C:\\Korvel", "put_AreDevToolsEnabled(1)", "C:\\Korvel\\web"},
      {{{u"KORVEL_DEVTOOLS", u""}}, false, u"C:\\Korvel", "put_AreDevToolsEnabled(1)", "C:\\Korvel\\web"},
      {{{u"KORVEL_WEB", u"D:\\page"}}, false, u"C:\\Korvel", "put_AreDevToolsEnabled(0)", "D:\\page"},
      {{{u"KORVEL_WEB", u""}}, false, u"C:\\Korvel", "put_AreDevToolsEnabled(0)", "C:\\Korvel\\web"},
      {{{u"KORVEL_WEB", std::u16string(260, u'w')}},
       false,
       u"C:\\Korvel",
       "put_AreDevToolsEnabled(0)",
       "C:\\Korvel\\web"},
      // Never "\web" on the current drive, which any user may create.
      {{}, false, u"", "put_AreDevToolsEnabled(0)", ""},
      {{{u"KORVEL_WEB", u"D:\\page"}}, false, u"", "put_AreDevToolsEnabled(0)", "D:\\page"},
  };
  for (const auto& c : cases) {
    // Set before the host is made and removed at the end of the row, so no row sees the variables
    // of another.
    for (const auto& [name, value] : c.vars) env.env.set(name, value);
    webview.log.clear();
    window.messages.clear();
    ready({u"C:\\home", c.homeGiven, c.exeDir});
    const auto& log = webview.log;
    EXPECT_TRUE(logged(log, c.devTools)) << c.devTools;
    const bool mapped = std::any_of(log.begin(), log.end(), [](const std::string& call) {
      // With a start position of 0 rfind can match only at the front, which makes this a prefix
      // test.
      return call.rfind("SetVirtualHostNameToFolderMapping", 0) == 0;
    });
    // Without a page folder the controller is still made, but the host neither maps nor navigates.
    // It hides the web view so that the window's Missing message can be seen.
    if (c.folder.empty()) {
      EXPECT_FALSE(mapped);
      EXPECT_FALSE(logged(log, "Navigate(https://korvel.invalid/index.html)"));
      EXPECT_EQ(window.shown(), PageMessage::Missing);
      EXPECT_TRUE(logged(log, "put_IsVisible(0)"));
    } else {
      EXPECT_TRUE(logged(log, "SetVirtualHostNameToFolderMapping(korvel.invalid," + c.folder + ",2)")) << c.folder;
      EXPECT_TRUE(logged(log, "Navigate(https://korvel.invalid/index.html)"));
      EXPECT_TRUE(window.messages.empty());
    }
    for (const auto& [name, value] : c.vars) env.env.unset(name);
  }
}

TEST_F(WebViewHostTest, OnlyStringsFromTheOwnHostReachTheCommandsAfterTheHandlerReturned) {
  ready();
  const struct {
    std::u16string source;
    std::optional<std::u16string> text;
    bool delivered;
  } cases[] = {
      {kPage, u"{\"cmd\":\"ready\"}", true},
      {u"https://korvel.invalid/sub/frame.html", u"{\"cmd\":\"add\"}", true},
      {u"HTTPS://KORVEL.INVALID/index.html", u"{\"cmd\":\"x\"}", true},
      {kPage, std::nullopt, false},  // the page posted an object, not a string
      {u"https://example.com/index.html", u"{\"cmd\":\"quit\"}", false},
      {u"https://korvel.invalid.example.com/", u"{\"cmd\":\"quit\"}", false},
      {u"https://korvel.invalid@example.com/", u"{\"cmd\":\"quit\"}", false},
      {u"http://korvel.invalid/index.html", u"{\"cmd\":\"quit\"}", false},
      {u"file:///C:/Korvel/web/index.html", u"{\"cmd\":\"quit\"}", false},
      {u"", u"{\"cmd\":\"quit\"}", false},
  };
  std::vector<std::u16string> expected;
  for (const auto& c : cases) {
    // A message that is dropped still gets 0, so the result does not tell whether it was
    // delivered; only the commands do.
    EXPECT_EQ(webview.postFromPage(c.source, c.text), 0);
    // Kept in the order of posting, so the comparison at the end checks the order of delivery as
    // well.
    if (c.delivered) expected.push_back(*c.text);
  }
  // A command may open a dialog: none runs inside WebView2's handler.
  EXPECT_TRUE(commands.empty());
  window.runLoop();
  EXPECT_EQ(commands, expected);
}

TEST_F(WebViewHostTest, WindowFollowsAndPostsGoToThePage) {
  WebViewHost& h = ready();
  EXPECT_TRUE(webview.requestNewWindow());
  h.postJson(u"{\"t\":1}");
  EXPECT_EQ(webview.posted, std::vector<std::u16string>{u"{\"t\":1}"});
  webview.log.clear();
  h.setVisible(false);
  h.setVisible(true);
  h.resize();
  h.windowMoved();
  EXPECT_TRUE(h.takeFocus());
  EXPECT_EQ(webview.log, (std::vector<std::string>{"put_IsVisible(0)", "put_IsVisible(1)", "put_Bounds(0,0,1180,760)",
                                                   "NotifyParentWindowPositionChanged", "MoveFocus(0)"}));
  webview.log.clear();
  h.close();
  // The ProcessFailed handler is removed by its token before Close, so that closing cannot come
  // back to the host as a failed process.
  EXPECT_EQ(webview.log, (std::vector<std::string>{"remove_ProcessFailed(9)", "Close"}));
  EXPECT_EQ(webview.controllerRefs(), 0);
  EXPECT_EQ(webview.webViewRefs(), 0);
  // Once closed, the host has no controller to move the focus into, and says so instead of
  // failing.
  EXPECT_FALSE(h.takeFocus());
}

TEST_F(WebViewHostTest, MissingRuntimeIsToldOnceOutsideTheHandlerAndNothingElseHappens) {
  const std::u16string text =
      u"Korvel needs the Microsoft Edge WebView2 Runtime.\nInstall it from "
      u"https://developer.microsoft.com/microsoft-edge/webview2/ and start Korvel again.";
  // The environment completes with a failure, or without an environment.
  for (bool withEnvironment : {true, false}) {
    // Shell, simulator, window and host are new in each pass, so the box of one pass is not
    // counted in the next.
    sim::SimShell s;
    sim::SimWebView2 sim;
    sim.installLoader(kLoader);
    TestWindow w;
    WebViewHost h(w, [](std::u16string_view) {});
    EXPECT_TRUE(h.create(findWebView(u"C:\\Korvel"), {u"C:\\home", false, u"C:\\Korvel"}));
    // The first pass gives a failure code together with an environment, the second a result of 0
    // with none. A success code alone is therefore not enough for the host to go on.
    EXPECT_EQ(sim.completeEnvironment(withEnvironment ? kEFail : 0, withEnvironment), 0);
    EXPECT_TRUE(s.record().messageBoxes.empty()) << "a message box inside WebView2's handler";
    w.runLoop();
    h.showMissingRuntime();  // a second way to the message still shows one box
    const auto boxes = s.record().messageBoxes;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, w.handle());
    EXPECT_EQ(boxes[0].text, text);
    EXPECT_EQ(boxes[0].caption, u"Korvel");
    EXPECT_EQ(boxes[0].flags, 0x10u);
    // After a failed environment no controller may be asked for, and the window gets no page
    // message, since the message box already tells the user.
    EXPECT_FALSE(sim.hasControllerHandler());
    EXPECT_FALSE(h.exists());
    EXPECT_TRUE(w.messages.empty());
  }
  // Nothing found, or an entry point that refuses at once: the caller is
  // told to show the message from its loop.
  WebViewHost& h = makeHost();
  EXPECT_FALSE(h.create(WebViewEntry{}, {u"C:\\home", false, u"C:\\Korvel"}));
  // Here the entry point is found but its call fails at once, so no completion will ever arrive to
  // report the failure; create() has to return false itself.
  webview.createCallResult = static_cast<HResult>(0x80070002u);
  EXPECT_FALSE(h.create(findWebView(u"C:\\Korvel"), {u"C:\\home", false, u"C:\\Korvel"}));
  EXPECT_TRUE(shell.record().messageBoxes.empty());
}

TEST_F(WebViewHostTest, AFailedControllerIsToldAndANewWebViewMade) {
  // The last two columns of the first row are not used: when the call itself is refused, there is
  // no completion to make.
  const struct {
    const char* name;
    HResult callResult;  // CreateCoreWebView2Controller's own result
    HResult completion;
    bool withController;
  } cases[] = {
      {"call refused", kEFail, 0, true},
      {"completion failed", 0, kEFail, true},
      {"completion without a controller", 0, 0, false},
  };
  for (const auto& c : cases) {
    sim::SimWebView2 sim;
    sim.installLoader(kLoader);
    sim.controllerCallResult = c.callResult;
    TestWindow w;
    WebViewHost h(w, [](std::u16string_view) {});
    ASSERT_TRUE(h.create(findWebView(u"C:\\Korvel"), {u"C:\\home", false, u"C:\\Korvel"}));
    EXPECT_EQ(sim.completeEnvironment(), 0);
    if (platform::succeeded(c.callResult)) {
      EXPECT_EQ(sim.completeController(c.completion, c.withController), 0);
    }
    EXPECT_FALSE(h.exists()) << c.name;
    EXPECT_EQ(w.shown(), PageMessage::Reloading) << c.name;
    // Draining compares the notice and removes it, so each row sees just its own.
    EXPECT_EQ(
        notices().drain(),
        std::vector<std::u16string>{u"{\"kind\":\"error\",\"text\":\"Korvel's page stopped. Reloading it\u2026\"}"})
        << c.name;
    sim.log.clear();
    // Accepted from now on, so the second attempt can succeed in the row where the call was
    // refused.
    sim.controllerCallResult = 0;
    // The new attempt starts from the loop, not inside the failed completion, and it begins again
    // with the environment instead of asking the old one for another controller.
    w.runLoop();
    EXPECT_EQ(sim.log, std::vector<std::string>{kCreateEnvironment}) << c.name;
    EXPECT_EQ(sim.completeEnvironment(), 0);
    EXPECT_EQ(sim.completeController(), 0);
    EXPECT_TRUE(h.exists()) << c.name;
    // Hidden until its page speaks, so the message stays readable.
    EXPECT_TRUE(logged(sim.log, "put_IsVisible(0)")) << c.name;
    EXPECT_EQ(sim.postFromPage(kPage, u"{\"cmd\":\"ready\"}"), 0);
    // No runLoop since the post: the message is taken away and the web view shown within the
    // handler, while only the command itself waits for the loop.
    EXPECT_EQ(w.shown(), PageMessage::None) << c.name;
    EXPECT_EQ(sim.log.back(), "put_IsVisible(1)") << c.name;
  }
}

TEST_F(WebViewHostTest, MissingInterfacesAreSkippedAndTheSameControllerIsNotTakenTwice) {
  WebViewHost& h = makeHost();
  ASSERT_TRUE(h.create(findWebView(u"C:\\Korvel"), {u"C:\\home", false, u"C:\\Korvel"}));
  webview.completeEnvironment();
  // Changed before the controller completes, because that is when the host asks for these
  // interfaces. Without the first there is no background colour, without the second no folder
  // mapping, and the remaining steps still run through to Navigate.
  webview.answersController2 = false;
  webview.answersWebView3 = false;
  EXPECT_EQ(webview.completeController(), 0);
  for (const std::string& call : webview.log) {
    EXPECT_EQ(call.find("put_DefaultBackgroundColor"), std::string::npos);
    EXPECT_EQ(call.find("SetVirtualHostNameToFolderMapping"), std::string::npos);
  }
  EXPECT_EQ(webview.log.back(), "Navigate(https://korvel.invalid/index.html)");
  EXPECT_EQ(webview.controllerRefs(), 1);
  // The same controller is reported a second time. An extra reference taken here would outlast the
  // host's single release and keep the controller alive.
  EXPECT_EQ(webview.completeController(), 0);
  EXPECT_EQ(webview.controllerRefs(), 1);
  EXPECT_EQ(webview.webViewRefs(), 1);
}

TEST_F(WebViewHostTest, AFailedProcessIsMendedByItsKind) {
  // The exit of the browser process takes the controller with it, so everything is made again; for
  // a render process a Reload is enough. An empty list marks a failure that the host leaves alone,
  // without message or notice.
  const struct {
    std::int32_t kind;
    std::vector<std::string> recovery;  // the calls once the handler has returned
  } cases[] = {
      {webview2::kBrowserProcessExited, {"remove_ProcessFailed(9)", "Close", kCreateEnvironment}},
      {webview2::kRenderProcessExited, {"Reload"}},
      {webview2::kRenderProcessUnresponsive, {"Reload"}},
      {webview2::kFrameRenderProcessExited, {}},
      {6, {}},  // the GPU process: the runtime starts it again
  };
  for (const auto& c : cases) {
    ready();
    pageSpeaks();
    webview.log.clear();
    EXPECT_EQ(webview.failProcess(c.kind), 0);
    const bool mended = !c.recovery.empty();
    EXPECT_EQ(window.shown(), mended ? PageMessage::Reloading : PageMessage::None) << c.kind;
    // Inside the handler the host only hides the web view and shows its message. The recovery
    // calls must not appear before the loop runs, which the second comparison checks after
    // clearing the log.
    EXPECT_EQ(webview.log, mended ? std::vector<std::string>{"put_IsVisible(0)"} : std::vector<std::string>{})
        << c.kind;
    EXPECT_EQ(notices().drain().size(), mended ? 1u : 0u) << c.kind;
    webview.log.clear();
    window.runLoop();
    EXPECT_EQ(webview.log, c.recovery) << c.kind;
    // Only this recovery needs a new environment and controller, and the simulator waits for the
    // test to complete both before the page can speak.
    if (c.kind == webview2::kBrowserProcessExited) {
      EXPECT_EQ(webview.controllerRefs(), 0);
      webview.completeEnvironment();
      webview.completeController();
    }
    pageSpeaks();
    EXPECT_EQ(window.shown(), PageMessage::None) << c.kind;
  }
}

TEST_F(WebViewHostTest, ThreeRecoveriesAMinuteThenTheMessageStandsUntilTryAgain) {
  WebViewHost& h = ready();
  pageSpeaks();
  for (int i = 0; i < kRecoveriesPerWindow; ++i) {
    // The failures come 10, 20 and 30 seconds after the start, and each is mended, which uses up
    // the three recoveries of the minute.
    time.clock.advanceMs(10000);
    webview.failProcess(webview2::kRenderProcessExited);
    window.runLoop();
    pageSpeaks();
  }
  EXPECT_EQ(count(webview.log, "Reload"), 3u);
  EXPECT_FALSE(h.givenUp());

  // A fourth failure within the minute of the first.
  time.clock.advanceMs(10000);
  // This one comes at 40 seconds, 30 after the first, so all three recoveries still count and no
  // Reload follows.
  webview.failProcess(webview2::kRenderProcessExited);
  window.runLoop();
  EXPECT_EQ(count(webview.log, "Reload"), 3u);
  EXPECT_TRUE(h.givenUp());
  EXPECT_EQ(window.shown(), PageMessage::GivenUp);
  // Further reports of the same trouble change nothing.
  webview.failProcess(webview2::kRenderProcessUnresponsive);
  window.runLoop();
  EXPECT_EQ(count(webview.log, "Reload"), 3u);
  EXPECT_EQ(window.shown(), PageMessage::GivenUp);

  webview.log.clear();
  // Works without runLoop, as the log shows: the old web view is closed and a new environment
  // requested within the call. It also forgets the earlier recoveries. The next failure comes
  // about 50 seconds after the first one, and with the old count it would not be mended.
  h.tryAgain();
  EXPECT_FALSE(h.givenUp());
  EXPECT_EQ(window.shown(), PageMessage::Reloading);
  EXPECT_EQ(webview.log, (std::vector<std::string>{"remove_ProcessFailed(9)", "Close", kCreateEnvironment}));
  webview.completeEnvironment();
  webview.completeController();
  pageSpeaks();
  EXPECT_EQ(window.shown(), PageMessage::None);
  EXPECT_EQ(webview.log.back(), "put_IsVisible(1)");

  // Spread wider than a minute, failures are mended every time.
  for (int i = 0; i < 2 * kRecoveriesPerWindow; ++i) {
    // With a window of 60000 ms and three recoveries the step is 20001 ms. A failure and the third
    // one after it are then 60003 ms apart, so the oldest has left the window each time and a
    // recovery is free.
    time.clock.advanceMs(kRecoveryWindowMs / kRecoveriesPerWindow + 1);
    webview.failProcess(webview2::kRenderProcessExited);
    window.runLoop();
    pageSpeaks();
  }
  EXPECT_FALSE(h.givenUp());
  // The log was cleared just before tryAgain, so these six are the two times three failures of the
  // last loop.
  EXPECT_EQ(count(webview.log, "Reload"), 6u);
}

TEST_F(WebViewHostTest, TheWindowShownWhileThePageIsDownKeepsItHidden) {
  WebViewHost& h = ready();
  pageSpeaks();
  h.setVisible(false);
  // The loop is not run yet, so the page is down and its Reload still waits while the window is
  // shown again.
  webview.failProcess(webview2::kRenderProcessExited);
  webview.log.clear();
  h.setVisible(true);
  // The request to show is remembered but not passed on: the web view stays hidden so that it does
  // not cover the window's message. The same state makes takeFocus refuse, though the controller
  // exists.
  EXPECT_EQ(webview.log, std::vector<std::string>{"put_IsVisible(0)"});
  EXPECT_FALSE(h.takeFocus());
  window.runLoop();
  pageSpeaks();
  // The page is back and the window is visible by now, so the remembered request takes effect.
  EXPECT_EQ(webview.log.back(), "put_IsVisible(1)");
}

}  // namespace
}  // namespace korvel
