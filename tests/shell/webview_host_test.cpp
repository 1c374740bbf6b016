#include "shell/webview_host.h"

#include <gtest/gtest.h>

#include "sim/sim_environment.h"
#include "sim/sim_shell.h"
#include "sim/sim_webview2.h"

namespace korvel {
namespace {

const std::u16string kLoader = u"C:\\Korvel\\WebView2Loader.dll";
const std::u16string kPage = u"https://korvel.invalid/index.html";

class WebViewHostTest : public ::testing::Test {
 protected:
  WebViewHostTest() { webview.installLoader(kLoader); }

  WebViewHost& makeHost() {
    host = std::make_unique<WebViewHost>(
        window, [] { return webview2::WebViewRect{0, 0, 1180, 760}; },
        [this](std::u16string_view text) { commands.emplace_back(text); });
    return *host;
  }

  // Creation through to a configured web view, the log cleared of it.
  WebViewHost& ready(WebViewPlaces places = {u"C:\\home", false, u"C:\\Korvel"}) {
    WebViewHost& h = makeHost();
    EXPECT_TRUE(h.create(findWebView(u"C:\\Korvel"), places));
    EXPECT_EQ(webview.completeEnvironment(), 0);
    EXPECT_EQ(webview.completeController(), 0);
    return h;
  }

  void* window = reinterpret_cast<void*>(0x1234);
  sim::ScopedEnvironment env;
  sim::SimShell shell;
  sim::SimWebView2 webview;
  std::unique_ptr<WebViewHost> host;
  std::vector<std::u16string> commands;
};

TEST_F(WebViewHostTest, CallsAndTheirOrderFromCreationToNavigation) {
  ready();
  EXPECT_EQ(webview.log, (std::vector<std::string>{
                             "CreateCoreWebView2EnvironmentWithOptions(null,C:\\home\\WebView2,null)",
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
                             "put_Bounds(0,0,1180,760)",
                             "Navigate(https://korvel.invalid/index.html)",
                         }));
  EXPECT_TRUE(host->exists());
  EXPECT_TRUE(webview.handlersAnswerTheirIds());
  EXPECT_TRUE(shell.record().messageBoxes.empty());
  // One reference each is the host's; the extra interfaces were let go.
  EXPECT_EQ(webview.controllerRefs(), 1);
  EXPECT_EQ(webview.webViewRefs(), 1);
  host->release();
  EXPECT_EQ(webview.controllerRefs(), 0);
  EXPECT_EQ(webview.webViewRefs(), 0);
  EXPECT_FALSE(host->exists());
}

TEST_F(WebViewHostTest, DevToolsAndPageFolderFollowTheEnvironment) {
  const struct {
    std::vector<std::pair<std::u16string, std::u16string>> vars;
    bool homeGiven;
    std::string devTools;
    std::string folder;
  } cases[] = {
      {{}, true, "put_AreDevToolsEnabled(1)", "C:\\Korvel\\web"},
      {{{u"KORVEL_DEVTOOLS", u""}}, false, "put_AreDevToolsEnabled(1)", "C:\\Korvel\\web"},
      {{{u"KORVEL_WEB", u"D:\\page"}}, false, "put_AreDevToolsEnabled(0)", "D:\\page"},
      {{{u"KORVEL_WEB", u""}}, false, "put_AreDevToolsEnabled(0)", "C:\\Korvel\\web"},
      {{{u"KORVEL_WEB", std::u16string(260, u'w')}}, false, "put_AreDevToolsEnabled(0)", "C:\\Korvel\\web"},
  };
  for (const auto& c : cases) {
    for (const auto& [name, value] : c.vars) env.env.set(name, value);
    webview.log.clear();
    ready({u"C:\\home", c.homeGiven, u"C:\\Korvel"});
    const auto& log = webview.log;
    EXPECT_NE(std::find(log.begin(), log.end(), c.devTools), log.end()) << c.devTools;
    const std::string mapping = "SetVirtualHostNameToFolderMapping(korvel.invalid," + c.folder + ",2)";
    EXPECT_NE(std::find(log.begin(), log.end(), mapping), log.end()) << mapping;
    for (const auto& [name, value] : c.vars) env.env.unset(name);
  }
}

TEST_F(WebViewHostTest, OnlyStringsFromTheOwnHostReachTheCommands) {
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
    EXPECT_EQ(webview.postFromPage(c.source, c.text), 0);
    if (c.delivered) expected.push_back(*c.text);
  }
  EXPECT_EQ(commands, expected);
}

TEST_F(WebViewHostTest, NewWindowsAreHandledAndPostsGoToThePage) {
  WebViewHost& h = ready();
  EXPECT_TRUE(webview.requestNewWindow());
  h.postJson(u"{\"t\":1}");
  EXPECT_EQ(webview.posted, std::vector<std::u16string>{u"{\"t\":1}"});
  webview.log.clear();
  h.setVisible(false);
  h.setVisible(true);
  h.resize();
  EXPECT_EQ(webview.log, (std::vector<std::string>{"put_IsVisible(0)", "put_IsVisible(1)", "put_Bounds(0,0,1180,760)"}));
}

TEST_F(WebViewHostTest, MissingRuntimeIsToldOnceAndNothingElseHappens) {
  const std::u16string text =
      u"Korvel needs the Microsoft Edge WebView2 Runtime.\nInstall it from "
      u"https://developer.microsoft.com/microsoft-edge/webview2/ and start Korvel again.";
  {
    // The environment completes with a failure, or without an environment.
    for (bool withEnvironment : {true, false}) {
      sim::SimShell s;
      sim::SimWebView2 sim;
      sim.installLoader(kLoader);
      WebViewHost h(window, [] { return webview2::WebViewRect{}; }, [](std::u16string_view) {});
      EXPECT_TRUE(h.create(findWebView(u"C:\\Korvel"), {u"C:\\home", false, u"C:\\Korvel"}));
      EXPECT_EQ(sim.completeEnvironment(withEnvironment ? static_cast<platform::HResult>(0x80070002u) : 0,
                                        withEnvironment),
                0);
      h.showMissingRuntime();  // a second way to the message still shows one box
      const auto boxes = s.record().messageBoxes;
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].owner, window);
      EXPECT_EQ(boxes[0].text, text);
      EXPECT_EQ(boxes[0].caption, u"Korvel");
      EXPECT_EQ(boxes[0].flags, 0x10u);
      EXPECT_FALSE(sim.hasControllerHandler());
      EXPECT_FALSE(h.exists());
    }
  }
  // Nothing found, or an entry point that refuses at once: the caller is
  // told to show the message from its loop.
  WebViewHost& h = makeHost();
  EXPECT_FALSE(h.create(WebViewEntry{}, {u"C:\\home", false, u"C:\\Korvel"}));
  webview.createCallResult = static_cast<platform::HResult>(0x80070002u);
  EXPECT_FALSE(h.create(findWebView(u"C:\\Korvel"), {u"C:\\home", false, u"C:\\Korvel"}));
  EXPECT_TRUE(shell.record().messageBoxes.empty());
}

TEST_F(WebViewHostTest, FailedControllerLeavesNoWebViewAndMissingInterfacesAreSkipped) {
  WebViewHost& h = makeHost();
  ASSERT_TRUE(h.create(findWebView(u"C:\\Korvel"), {u"C:\\home", false, u"C:\\Korvel"}));
  webview.completeEnvironment();
  EXPECT_EQ(webview.completeController(static_cast<platform::HResult>(0x80004005u)), 0);
  EXPECT_EQ(webview.completeController(0, false), 0);
  EXPECT_FALSE(h.exists());
  EXPECT_FALSE(h.controllerExists());
  h.setVisible(true);
  h.postJson(u"{}");
  EXPECT_TRUE(webview.posted.empty());

  webview.answersController2 = false;
  webview.answersWebView3 = false;
  webview.log.clear();
  EXPECT_EQ(webview.completeController(), 0);
  for (const std::string& call : webview.log) {
    EXPECT_EQ(call.find("put_DefaultBackgroundColor"), std::string::npos);
    EXPECT_EQ(call.find("SetVirtualHostNameToFolderMapping"), std::string::npos);
  }
  EXPECT_EQ(webview.log.back(), "Navigate(https://korvel.invalid/index.html)");
  EXPECT_EQ(webview.controllerRefs(), 1);
  // The same controller completing again is not taken twice.
  EXPECT_EQ(webview.completeController(), 0);
  EXPECT_EQ(webview.controllerRefs(), 1);
  EXPECT_EQ(webview.webViewRefs(), 1);
}

}  // namespace
}  // namespace korvel
