// The exports of the test build of "WebView2Loader.dll". The same file,
// copied as "EmbeddedBrowserWebView.dll" into a made-up runtime folder, also
// stands in for the installed runtime's library.
#include <windows.h>

#include <string>

#include "fake_webview2/fake_record.h"
#include "fake_webview2/fake_webview.h"

namespace {

using namespace korvel;
using namespace korvel::fakewebview;

HMODULE thisModule = nullptr;

std::string modulePath() {
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(thisModule, path, MAX_PATH);
  return utf8(std::u16string_view(reinterpret_cast<const char16_t*>(path), n));
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) thisModule = instance;
  return TRUE;
}

extern "C" __declspec(dllexport) platform::HResult KORVEL_COM_CALL CreateCoreWebView2EnvironmentWithOptions(
    const char16_t* browserFolder, const char16_t* userDataFolder, platform::IUnknownSlots* options,
    webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return createEnvironment("loader.CreateCoreWebView2EnvironmentWithOptions module=" + modulePath() +
                               " browserFolder=" + utf8(browserFolder) + " userDataFolder=" + utf8(userDataFolder) +
                               " options=" + hex(options),
                           handler);
}

extern "C" __declspec(dllexport) platform::HResult KORVEL_COM_CALL CreateWebViewEnvironmentWithOptionsInternal(
    std::int32_t alwaysTrue, std::int32_t runtimeKind, const char16_t* userDataFolder, platform::IUnknownSlots* options,
    webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // A C++ bool on the runtime's side: only the low byte is meaningful.
  return createEnvironment("runtime.CreateWebViewEnvironmentWithOptionsInternal module=" + modulePath() +
                               " alwaysTrue=" + std::to_string(alwaysTrue & 0xFF) +
                               " runtimeKind=" + std::to_string(runtimeKind) +
                               " userDataFolder=" + utf8(userDataFolder) + " options=" + hex(options),
                           handler);
}
