// The WebView2 COM interfaces as Korvel calls them, declared here from their
// slot numbers (no SDK header is used). Layout, for anyone who builds an
// object that stands in for WebView2:
//
// - Each interface is an abstract class without a virtual destructor whose
//   vtable is COM's on x64: slots 0 to 2 are QueryInterface, AddRef and
//   Release (platform::IUnknownSlots), then the methods in slot order. Every
//   method uses COM's calling convention (KORVEL_COM_CALL, __stdcall).
// - Slots Korvel calls are pure virtual and named after the WebView2 method.
//   Slots Korvel never calls are named unusedSlotN, N being the slot, and
//   answer E_NOTIMPL, so a stand-in overrides only the slots it plays.
// - An interface that extends another derives from it and continues its
//   slot numbers: ICoreWebView2Controller2 from ICoreWebView2Controller
//   (slots 26, 27), ICoreWebView2_3 from ICoreWebView2 (slots 45 to 71; the
//   slots of the interfaces in between are among the unused ones).
// - The process-failed event arguments are used only through the pointer
//   the event hands over; kIidProcessFailedEventArgs is their interface id.
// - Text goes in as const char16_t* (wchar_t on Windows). Text that comes
//   out (get_Source, TryGetWebMessageAsString, get_WebMessageAsJson) is
//   allocated with CoTaskMemAlloc and freed by the caller with CoTaskMemFree.
// - Windows types keep their layout: a window handle is void*, BOOL is a
//   32-bit int (WebViewBool), RECT is WebViewRect (passed by value), the
//   colour is four bytes A, R, G, B passed by value, the registration token
//   is a 64-bit value written through a pointer.
// - The handlers Korvel creates answer QueryInterface for kIidUnknown and
//   their own interface id below, and count their references.
#pragma once

#include <cstdint>

#include "platform/com.h"

namespace korvel::webview2 {

using platform::Guid;
using platform::HResult;

using WebViewBool = std::int32_t;
using WindowHandle = void*;

// The layout of a Win32 RECT.
struct WebViewRect {
  std::int32_t left;
  std::int32_t top;
  std::int32_t right;
  std::int32_t bottom;
};
static_assert(sizeof(WebViewRect) == 16);

struct WebViewColor {
  std::uint8_t a;
  std::uint8_t r;
  std::uint8_t g;
  std::uint8_t b;
};
static_assert(sizeof(WebViewColor) == 4);

struct EventRegistrationToken {
  std::int64_t value;
};

// Access kinds of SetVirtualHostNameToFolderMapping.
inline constexpr std::int32_t kHostResourceAccessDenyCors = 2;

inline constexpr Guid kIidCoreWebView2Controller2 = {
    0xC979903E, 0xD4CA, 0x4228, {0x92, 0xEB, 0x47, 0xEE, 0x3F, 0xA9, 0x6E, 0xAB}};
inline constexpr Guid kIidCoreWebView2_3 = {
    0xA0D6DF20, 0x3B92, 0x416D, {0xAA, 0x0C, 0x43, 0x7A, 0x9C, 0x72, 0x78, 0x57}};
inline constexpr Guid kIidEnvironmentCompletedHandler = {
    0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
inline constexpr Guid kIidControllerCompletedHandler = {
    0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
inline constexpr Guid kIidWebMessageReceivedHandler = {
    0x57213F19, 0x00E6, 0x49FA, {0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2}};
inline constexpr Guid kIidNewWindowRequestedHandler = {
    0xD4C185FE, 0xC81C, 0x4989, {0x97, 0xAF, 0x2D, 0x3F, 0xA7, 0xAB, 0x56, 0x51}};
inline constexpr Guid kIidProcessFailedHandler = {
    0x79E0AEA4, 0x990B, 0x42D9, {0xAA, 0x1D, 0x0F, 0xCC, 0x2E, 0x5B, 0xC7, 0xF1}};
inline constexpr Guid kIidProcessFailedEventArgs = {
    0x8155A9A4, 0x1474, 0x4A86, {0x8C, 0xAE, 0x15, 0x1B, 0x0F, 0xA6, 0xB8, 0xCA}};

// The kinds get_ProcessFailedKind reports. Later kinds (4 and up) are other
// helper processes, which the runtime starts again by itself.
inline constexpr std::int32_t kBrowserProcessExited = 0;
inline constexpr std::int32_t kRenderProcessExited = 1;
inline constexpr std::int32_t kRenderProcessUnresponsive = 2;
inline constexpr std::int32_t kFrameRenderProcessExited = 3;

// MoveFocus reasons.
inline constexpr std::int32_t kMoveFocusProgrammatic = 0;

class ICoreWebView2Settings : public platform::IUnknownSlots {
 public:
  virtual HResult KORVEL_COM_CALL unusedSlot3() { return platform::kENotImpl; }                // 3
  virtual HResult KORVEL_COM_CALL unusedSlot4() { return platform::kENotImpl; }                // 4
  virtual HResult KORVEL_COM_CALL unusedSlot5() { return platform::kENotImpl; }                // 5
  virtual HResult KORVEL_COM_CALL unusedSlot6() { return platform::kENotImpl; }                // 6
  virtual HResult KORVEL_COM_CALL unusedSlot7() { return platform::kENotImpl; }                // 7
  virtual HResult KORVEL_COM_CALL unusedSlot8() { return platform::kENotImpl; }                // 8
  virtual HResult KORVEL_COM_CALL unusedSlot9() { return platform::kENotImpl; }                // 9
  virtual HResult KORVEL_COM_CALL put_IsStatusBarEnabled(WebViewBool enabled) = 0;             // 10
  virtual HResult KORVEL_COM_CALL unusedSlot11() { return platform::kENotImpl; }               // 11
  virtual HResult KORVEL_COM_CALL put_AreDevToolsEnabled(WebViewBool enabled) = 0;             // 12
  virtual HResult KORVEL_COM_CALL unusedSlot13() { return platform::kENotImpl; }               // 13
  virtual HResult KORVEL_COM_CALL put_AreDefaultContextMenusEnabled(WebViewBool enabled) = 0;  // 14
  virtual HResult KORVEL_COM_CALL unusedSlot15() { return platform::kENotImpl; }               // 15
  virtual HResult KORVEL_COM_CALL unusedSlot16() { return platform::kENotImpl; }               // 16
  virtual HResult KORVEL_COM_CALL unusedSlot17() { return platform::kENotImpl; }               // 17
  virtual HResult KORVEL_COM_CALL put_IsZoomControlEnabled(WebViewBool enabled) = 0;           // 18
 protected:
  ~ICoreWebView2Settings() = default;
};

class ICoreWebView2WebMessageReceivedEventArgs : public platform::IUnknownSlots {
 public:
  // The URI of the document that posted the message.
  virtual HResult KORVEL_COM_CALL get_Source(char16_t** source) = 0;          // 3
  virtual HResult KORVEL_COM_CALL get_WebMessageAsJson(char16_t** json) = 0;  // 4
  // Fails when the page posted something other than a string.
  virtual HResult KORVEL_COM_CALL TryGetWebMessageAsString(char16_t** text) = 0;  // 5

 protected:
  ~ICoreWebView2WebMessageReceivedEventArgs() = default;
};

class ICoreWebView2NewWindowRequestedEventArgs : public platform::IUnknownSlots {
 public:
  virtual HResult KORVEL_COM_CALL unusedSlot3() { return platform::kENotImpl; }  // 3
  virtual HResult KORVEL_COM_CALL unusedSlot4() { return platform::kENotImpl; }  // 4
  virtual HResult KORVEL_COM_CALL unusedSlot5() { return platform::kENotImpl; }  // 5
  virtual HResult KORVEL_COM_CALL put_Handled(WebViewBool handled) = 0;          // 6
 protected:
  ~ICoreWebView2NewWindowRequestedEventArgs() = default;
};

class ICoreWebView2ProcessFailedEventArgs : public platform::IUnknownSlots {
 public:
  virtual HResult KORVEL_COM_CALL get_ProcessFailedKind(std::int32_t* kind) = 0;  // 3

 protected:
  ~ICoreWebView2ProcessFailedEventArgs() = default;
};

class ICoreWebView2;

class ICoreWebView2ProcessFailedEventHandler : public platform::IUnknownSlots {
 public:
  virtual HResult KORVEL_COM_CALL Invoke(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) = 0;  // 3

 protected:
  ~ICoreWebView2ProcessFailedEventHandler() = default;
};

class ICoreWebView2WebMessageReceivedEventHandler : public platform::IUnknownSlots {
 public:
  virtual HResult KORVEL_COM_CALL Invoke(ICoreWebView2* sender,
                                         ICoreWebView2WebMessageReceivedEventArgs* args) = 0;  // 3

 protected:
  ~ICoreWebView2WebMessageReceivedEventHandler() = default;
};

class ICoreWebView2NewWindowRequestedEventHandler : public platform::IUnknownSlots {
 public:
  virtual HResult KORVEL_COM_CALL Invoke(ICoreWebView2* sender,
                                         ICoreWebView2NewWindowRequestedEventArgs* args) = 0;  // 3

 protected:
  ~ICoreWebView2NewWindowRequestedEventHandler() = default;
};

class ICoreWebView2 : public platform::IUnknownSlots {
 public:
  virtual HResult KORVEL_COM_CALL get_Settings(ICoreWebView2Settings** settings) = 0;  // 3
  virtual HResult KORVEL_COM_CALL unusedSlot4() { return platform::kENotImpl; }        // 4
  virtual HResult KORVEL_COM_CALL Navigate(const char16_t* uri) = 0;                   // 5
  virtual HResult KORVEL_COM_CALL unusedSlot6() { return platform::kENotImpl; }        // 6
  virtual HResult KORVEL_COM_CALL unusedSlot7() { return platform::kENotImpl; }        // 7
  virtual HResult KORVEL_COM_CALL unusedSlot8() { return platform::kENotImpl; }        // 8
  virtual HResult KORVEL_COM_CALL unusedSlot9() { return platform::kENotImpl; }        // 9
  virtual HResult KORVEL_COM_CALL unusedSlot10() { return platform::kENotImpl; }       // 10
  virtual HResult KORVEL_COM_CALL unusedSlot11() { return platform::kENotImpl; }       // 11
  virtual HResult KORVEL_COM_CALL unusedSlot12() { return platform::kENotImpl; }       // 12
  virtual HResult KORVEL_COM_CALL unusedSlot13() { return platform::kENotImpl; }       // 13
  virtual HResult KORVEL_COM_CALL unusedSlot14() { return platform::kENotImpl; }       // 14
  virtual HResult KORVEL_COM_CALL unusedSlot15() { return platform::kENotImpl; }       // 15
  virtual HResult KORVEL_COM_CALL unusedSlot16() { return platform::kENotImpl; }       // 16
  virtual HResult KORVEL_COM_CALL unusedSlot17() { return platform::kENotImpl; }       // 17
  virtual HResult KORVEL_COM_CALL unusedSlot18() { return platform::kENotImpl; }       // 18
  virtual HResult KORVEL_COM_CALL unusedSlot19() { return platform::kENotImpl; }       // 19
  virtual HResult KORVEL_COM_CALL unusedSlot20() { return platform::kENotImpl; }       // 20
  virtual HResult KORVEL_COM_CALL unusedSlot21() { return platform::kENotImpl; }       // 21
  virtual HResult KORVEL_COM_CALL unusedSlot22() { return platform::kENotImpl; }       // 22
  virtual HResult KORVEL_COM_CALL unusedSlot23() { return platform::kENotImpl; }       // 23
  virtual HResult KORVEL_COM_CALL unusedSlot24() { return platform::kENotImpl; }       // 24
  virtual HResult KORVEL_COM_CALL add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                    EventRegistrationToken* token) = 0;    // 25
  virtual HResult KORVEL_COM_CALL remove_ProcessFailed(EventRegistrationToken token) = 0;  // 26
  virtual HResult KORVEL_COM_CALL unusedSlot27() { return platform::kENotImpl; }           // 27
  virtual HResult KORVEL_COM_CALL unusedSlot28() { return platform::kENotImpl; }           // 28
  virtual HResult KORVEL_COM_CALL unusedSlot29() { return platform::kENotImpl; }           // 29
  virtual HResult KORVEL_COM_CALL unusedSlot30() { return platform::kENotImpl; }           // 30
  virtual HResult KORVEL_COM_CALL Reload() = 0;                                            // 31
  virtual HResult KORVEL_COM_CALL PostWebMessageAsJson(const char16_t* json) = 0;          // 32
  virtual HResult KORVEL_COM_CALL unusedSlot33() { return platform::kENotImpl; }           // 33
  virtual HResult KORVEL_COM_CALL add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                         EventRegistrationToken* token) = 0;  // 34
  virtual HResult KORVEL_COM_CALL unusedSlot35() { return platform::kENotImpl; }              // 35
  virtual HResult KORVEL_COM_CALL unusedSlot36() { return platform::kENotImpl; }              // 36
  virtual HResult KORVEL_COM_CALL unusedSlot37() { return platform::kENotImpl; }              // 37
  virtual HResult KORVEL_COM_CALL unusedSlot38() { return platform::kENotImpl; }              // 38
  virtual HResult KORVEL_COM_CALL unusedSlot39() { return platform::kENotImpl; }              // 39
  virtual HResult KORVEL_COM_CALL unusedSlot40() { return platform::kENotImpl; }              // 40
  virtual HResult KORVEL_COM_CALL unusedSlot41() { return platform::kENotImpl; }              // 41
  virtual HResult KORVEL_COM_CALL unusedSlot42() { return platform::kENotImpl; }              // 42
  virtual HResult KORVEL_COM_CALL unusedSlot43() { return platform::kENotImpl; }              // 43
  virtual HResult KORVEL_COM_CALL add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                         EventRegistrationToken* token) = 0;  // 44
 protected:
  ~ICoreWebView2() = default;
};

class ICoreWebView2_3 : public ICoreWebView2 {
 public:
  virtual HResult KORVEL_COM_CALL unusedSlot45() { return platform::kENotImpl; }  // 45
  virtual HResult KORVEL_COM_CALL unusedSlot46() { return platform::kENotImpl; }  // 46
  virtual HResult KORVEL_COM_CALL unusedSlot47() { return platform::kENotImpl; }  // 47
  virtual HResult KORVEL_COM_CALL unusedSlot48() { return platform::kENotImpl; }  // 48
  virtual HResult KORVEL_COM_CALL unusedSlot49() { return platform::kENotImpl; }  // 49
  virtual HResult KORVEL_COM_CALL unusedSlot50() { return platform::kENotImpl; }  // 50
  virtual HResult KORVEL_COM_CALL unusedSlot51() { return platform::kENotImpl; }  // 51
  virtual HResult KORVEL_COM_CALL unusedSlot52() { return platform::kENotImpl; }  // 52
  virtual HResult KORVEL_COM_CALL unusedSlot53() { return platform::kENotImpl; }  // 53
  virtual HResult KORVEL_COM_CALL unusedSlot54() { return platform::kENotImpl; }  // 54
  virtual HResult KORVEL_COM_CALL unusedSlot55() { return platform::kENotImpl; }  // 55
  virtual HResult KORVEL_COM_CALL unusedSlot56() { return platform::kENotImpl; }  // 56
  virtual HResult KORVEL_COM_CALL unusedSlot57() { return platform::kENotImpl; }  // 57
  virtual HResult KORVEL_COM_CALL unusedSlot58() { return platform::kENotImpl; }  // 58
  virtual HResult KORVEL_COM_CALL unusedSlot59() { return platform::kENotImpl; }  // 59
  virtual HResult KORVEL_COM_CALL unusedSlot60() { return platform::kENotImpl; }  // 60
  virtual HResult KORVEL_COM_CALL unusedSlot61() { return platform::kENotImpl; }  // 61
  virtual HResult KORVEL_COM_CALL unusedSlot62() { return platform::kENotImpl; }  // 62
  virtual HResult KORVEL_COM_CALL unusedSlot63() { return platform::kENotImpl; }  // 63
  virtual HResult KORVEL_COM_CALL unusedSlot64() { return platform::kENotImpl; }  // 64
  virtual HResult KORVEL_COM_CALL unusedSlot65() { return platform::kENotImpl; }  // 65
  virtual HResult KORVEL_COM_CALL unusedSlot66() { return platform::kENotImpl; }  // 66
  virtual HResult KORVEL_COM_CALL unusedSlot67() { return platform::kENotImpl; }  // 67
  virtual HResult KORVEL_COM_CALL unusedSlot68() { return platform::kENotImpl; }  // 68
  virtual HResult KORVEL_COM_CALL unusedSlot69() { return platform::kENotImpl; }  // 69
  virtual HResult KORVEL_COM_CALL unusedSlot70() { return platform::kENotImpl; }  // 70
  virtual HResult KORVEL_COM_CALL SetVirtualHostNameToFolderMapping(const char16_t* hostName,
                                                                    const char16_t* folderPath,
                                                                    std::int32_t accessKind) = 0;  // 71
 protected:
  ~ICoreWebView2_3() = default;
};

class ICoreWebView2Controller : public platform::IUnknownSlots {
 public:
  virtual HResult KORVEL_COM_CALL unusedSlot3() { return platform::kENotImpl; }   // 3
  virtual HResult KORVEL_COM_CALL put_IsVisible(WebViewBool visible) = 0;         // 4
  virtual HResult KORVEL_COM_CALL unusedSlot5() { return platform::kENotImpl; }   // 5
  virtual HResult KORVEL_COM_CALL put_Bounds(WebViewRect bounds) = 0;             // 6
  virtual HResult KORVEL_COM_CALL unusedSlot7() { return platform::kENotImpl; }   // 7
  virtual HResult KORVEL_COM_CALL unusedSlot8() { return platform::kENotImpl; }   // 8
  virtual HResult KORVEL_COM_CALL unusedSlot9() { return platform::kENotImpl; }   // 9
  virtual HResult KORVEL_COM_CALL unusedSlot10() { return platform::kENotImpl; }  // 10
  virtual HResult KORVEL_COM_CALL unusedSlot11() { return platform::kENotImpl; }  // 11
  virtual HResult KORVEL_COM_CALL MoveFocus(std::int32_t reason) = 0;             // 12
  virtual HResult KORVEL_COM_CALL unusedSlot13() { return platform::kENotImpl; }  // 13
  virtual HResult KORVEL_COM_CALL unusedSlot14() { return platform::kENotImpl; }  // 14
  virtual HResult KORVEL_COM_CALL unusedSlot15() { return platform::kENotImpl; }  // 15
  virtual HResult KORVEL_COM_CALL unusedSlot16() { return platform::kENotImpl; }  // 16
  virtual HResult KORVEL_COM_CALL unusedSlot17() { return platform::kENotImpl; }  // 17
  virtual HResult KORVEL_COM_CALL unusedSlot18() { return platform::kENotImpl; }  // 18
  virtual HResult KORVEL_COM_CALL unusedSlot19() { return platform::kENotImpl; }  // 19
  virtual HResult KORVEL_COM_CALL unusedSlot20() { return platform::kENotImpl; }  // 20
  virtual HResult KORVEL_COM_CALL unusedSlot21() { return platform::kENotImpl; }  // 21
  virtual HResult KORVEL_COM_CALL unusedSlot22() { return platform::kENotImpl; }  // 22
  virtual HResult KORVEL_COM_CALL NotifyParentWindowPositionChanged() = 0;        // 23
  virtual HResult KORVEL_COM_CALL Close() = 0;                                    // 24
  virtual HResult KORVEL_COM_CALL get_CoreWebView2(ICoreWebView2** webView) = 0;  // 25
 protected:
  ~ICoreWebView2Controller() = default;
};

class ICoreWebView2Controller2 : public ICoreWebView2Controller {
 public:
  virtual HResult KORVEL_COM_CALL unusedSlot26() { return platform::kENotImpl; }       // 26
  virtual HResult KORVEL_COM_CALL put_DefaultBackgroundColor(WebViewColor color) = 0;  // 27
 protected:
  ~ICoreWebView2Controller2() = default;
};

class ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : public platform::IUnknownSlots {
 public:
  virtual HResult KORVEL_COM_CALL Invoke(HResult result, ICoreWebView2Controller* controller) = 0;  // 3

 protected:
  ~ICoreWebView2CreateCoreWebView2ControllerCompletedHandler() = default;
};

class ICoreWebView2Environment : public platform::IUnknownSlots {
 public:
  virtual HResult KORVEL_COM_CALL CreateCoreWebView2Controller(
      WindowHandle parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;  // 3

 protected:
  ~ICoreWebView2Environment() = default;
};

class ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : public platform::IUnknownSlots {
 public:
  virtual HResult KORVEL_COM_CALL Invoke(HResult result, ICoreWebView2Environment* environment) = 0;  // 3

 protected:
  ~ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler() = default;
};

// The export "CreateCoreWebView2EnvironmentWithOptions" of
// "WebView2Loader.dll". The options are never given, so they stay untyped.
using CreateEnvironmentWithOptionsFunction = HResult(KORVEL_COM_CALL*)(
    const char16_t* browserFolder, const char16_t* userDataFolder, platform::IUnknownSlots* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// The export "CreateWebViewEnvironmentWithOptionsInternal" of the installed
// runtime's "EmbeddedBrowserWebView.dll". The first argument is a C++ bool on
// the runtime's side and always true; it goes as a whole 32-bit 1, which
// reads as true whether the callee looks at one byte or four. The runtime
// kind is 0 for an installed runtime.
using CreateEnvironmentInternalFunction = HResult(KORVEL_COM_CALL*)(
    std::int32_t alwaysTrue, std::int32_t runtimeKind, const char16_t* userDataFolder, platform::IUnknownSlots* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

inline constexpr char16_t kLoaderLibraryName[] = u"WebView2Loader.dll";
inline constexpr char kLoaderExport[] = "CreateCoreWebView2EnvironmentWithOptions";
inline constexpr char kRuntimeExport[] = "CreateWebViewEnvironmentWithOptionsInternal";

}  // namespace korvel::webview2
