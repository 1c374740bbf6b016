// A stand-in for the WebView2 runtime: the environment, the controller, the
// web view with its settings, and a page that posts what the test asks for.
// Everything runs on the thread that called the loader, through a thread
// timer of that thread, the way the real runtime completes its work from the
// caller's message loop.
#pragma once

#include <string>

#include "platform/webview2_interfaces.h"

namespace korvel::fakewebview {

// Starts the creation of the environment; the handler is invoked later.
platform::HResult createEnvironment(const std::string& how,
                                    webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace korvel::fakewebview
