#include "platform/webview2_interfaces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::webview2 {
namespace {

// Calls a slot by its number through the raw vtable, the way WebView2's
// own objects are reached, and so checks that each declared method sits
// in the slot the interface gives it.
template <class R, class... Args>
R callSlot(void* object, int slot, Args... args) {
  using Fn = R(KORVEL_COM_CALL*)(void*, Args...);
  void** vtable = *static_cast<void***>(object);
  return reinterpret_cast<Fn>(vtable[slot])(object, args...);
}

std::vector<std::string> calls;

struct Settings final : ICoreWebView2Settings {
  HResult KORVEL_COM_CALL QueryInterface(const Guid&, void**) override { return platform::kENoInterface; }
  std::uint32_t KORVEL_COM_CALL AddRef() override { return 1; }
  std::uint32_t KORVEL_COM_CALL Release() override { return 1; }
  HResult KORVEL_COM_CALL put_IsStatusBarEnabled(WebViewBool) override { return note("status bar"); }
  HResult KORVEL_COM_CALL put_AreDevToolsEnabled(WebViewBool) override { return note("dev tools"); }
  HResult KORVEL_COM_CALL put_AreDefaultContextMenusEnabled(WebViewBool) override { return note("menus"); }
  HResult KORVEL_COM_CALL put_IsZoomControlEnabled(WebViewBool) override { return note("zoom"); }
  HResult note(const char* what) {
    calls.push_back(what);
    return 0;
  }
};

struct WebView final : ICoreWebView2_3 {
  HResult KORVEL_COM_CALL QueryInterface(const Guid&, void**) override { return platform::kENoInterface; }
  std::uint32_t KORVEL_COM_CALL AddRef() override { return 1; }
  std::uint32_t KORVEL_COM_CALL Release() override { return 1; }
  HResult KORVEL_COM_CALL get_Settings(ICoreWebView2Settings**) override { return note("settings"); }
  HResult KORVEL_COM_CALL Navigate(const char16_t*) override { return note("navigate"); }
  HResult KORVEL_COM_CALL PostWebMessageAsJson(const char16_t*) override { return note("post"); }
  HResult KORVEL_COM_CALL add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler*,
                                                 EventRegistrationToken*) override {
    return note("messages");
  }
  HResult KORVEL_COM_CALL add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler*,
                                                 EventRegistrationToken*) override {
    return note("new windows");
  }
  HResult KORVEL_COM_CALL SetVirtualHostNameToFolderMapping(const char16_t*, const char16_t*, std::int32_t) override {
    return note("mapping");
  }
  HResult KORVEL_COM_CALL add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler*, EventRegistrationToken*) override {
    return note("process failed");
  }
  HResult KORVEL_COM_CALL remove_ProcessFailed(EventRegistrationToken token) override {
    return note(token.value == 9 ? "no process failed" : "bad token");
  }
  HResult KORVEL_COM_CALL Reload() override { return note("reload"); }
  HResult note(const char* what) {
    calls.push_back(what);
    return 0;
  }
};

struct Controller final : ICoreWebView2Controller2 {
  HResult KORVEL_COM_CALL QueryInterface(const Guid&, void**) override { return platform::kENoInterface; }
  std::uint32_t KORVEL_COM_CALL AddRef() override { return 1; }
  std::uint32_t KORVEL_COM_CALL Release() override { return 1; }
  HResult KORVEL_COM_CALL put_IsVisible(WebViewBool) override { return note("visible"); }
  HResult KORVEL_COM_CALL put_Bounds(WebViewRect r) override { return note(r.right == 640 ? "bounds" : "bad bounds"); }
  HResult KORVEL_COM_CALL get_CoreWebView2(ICoreWebView2**) override { return note("web view"); }
  HResult KORVEL_COM_CALL MoveFocus(std::int32_t reason) override { return note(reason == 0 ? "focus" : "bad focus"); }
  HResult KORVEL_COM_CALL NotifyParentWindowPositionChanged() override { return note("moved"); }
  HResult KORVEL_COM_CALL Close() override { return note("close"); }
  HResult KORVEL_COM_CALL put_DefaultBackgroundColor(WebViewColor c) override {
    return note(c.a == 255 && c.b == 12 ? "colour" : "bad colour");
  }
  HResult note(const char* what) {
    calls.push_back(what);
    return 0;
  }
};

struct ProcessFailedArgs final : ICoreWebView2ProcessFailedEventArgs {
  HResult KORVEL_COM_CALL QueryInterface(const Guid&, void**) override { return platform::kENoInterface; }
  std::uint32_t KORVEL_COM_CALL AddRef() override { return 1; }
  std::uint32_t KORVEL_COM_CALL Release() override { return 1; }
  HResult KORVEL_COM_CALL get_ProcessFailedKind(std::int32_t* kind) override {
    *kind = 2;
    calls.push_back("kind");
    return 0;
  }
};

TEST(WebView2Interfaces, EachMethodSitsInItsSlot) {
  calls.clear();
  Settings settings;
  for (int slot : {10, 12, 14, 18}) callSlot<HResult, WebViewBool>(&settings, slot, 0);
  WebView webView;
  callSlot<HResult, void*>(&webView, 3, nullptr);
  callSlot<HResult, const char16_t*>(&webView, 5, u"");
  callSlot<HResult, const char16_t*>(&webView, 32, u"");
  callSlot<HResult, void*, void*>(&webView, 34, nullptr, nullptr);
  callSlot<HResult, void*, void*>(&webView, 44, nullptr, nullptr);
  callSlot<HResult, void*, void*>(&webView, 25, nullptr, nullptr);
  callSlot<HResult, EventRegistrationToken>(&webView, 26, EventRegistrationToken{9});
  callSlot<HResult>(&webView, 31);
  callSlot<HResult, const char16_t*, const char16_t*, std::int32_t>(&webView, 71, u"", u"", 2);
  Controller controller;
  callSlot<HResult, WebViewBool>(&controller, 4, 1);
  callSlot<HResult, WebViewRect>(&controller, 6, WebViewRect{0, 0, 640, 480});
  callSlot<HResult, void*>(&controller, 25, nullptr);
  callSlot<HResult, WebViewColor>(&controller, 27, WebViewColor{255, 8, 11, 12});
  callSlot<HResult, std::int32_t>(&controller, 12, 0);
  callSlot<HResult>(&controller, 23);
  callSlot<HResult>(&controller, 24);
  ProcessFailedArgs args;
  std::int32_t kind = -1;
  callSlot<HResult, std::int32_t*>(&args, 3, &kind);
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(calls, (std::vector<std::string>{"status bar",
                                             "dev tools",
                                             "menus",
                                             "zoom",
                                             "settings",
                                             "navigate",
                                             "post",
                                             "messages",
                                             "new windows",
                                             "process failed",
                                             "no process failed",
                                             "reload",
                                             "mapping",
                                             "visible",
                                             "bounds",
                                             "web view",
                                             "colour",
                                             "focus",
                                             "moved",
                                             "close",
                                             "kind"}));
  // A slot Korvel never calls answers E_NOTIMPL.
  EXPECT_EQ(callSlot<HResult>(&webView, 70), platform::kENotImpl);
  EXPECT_EQ(callSlot<HResult>(&controller, 26), platform::kENotImpl);
}

}  // namespace
}  // namespace korvel::webview2
