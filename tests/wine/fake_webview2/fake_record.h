// What the test build of the WebView2 loader writes for the test that drives
// korvel.exe, and how that test steers it. Everything is read from the
// environment the program was started with:
//
// KORVEL_FAKE_WEBVIEW       a folder; the fake writes "calls.log" (every call
//                           with its arguments, one line each, prefixed with
//                           the millisecond tick), "posted.jsonl" (every text
//                           given to PostWebMessageAsJson, one per line) and
//                           reads "page.in" (messages the page is to post,
//                           and "processfailed KIND" for a process that
//                           fails). Every dialog or message box that opens
//                           in korvel.exe's main thread is written down as
//                           "dialog opened inside=HANDLER", HANDLER naming
//                           the handler of Korvel's the fake was inside, or
//                           "none".
// KORVEL_FAKE_WEBVIEW_FAIL  comma-separated steps that fail: loader,
//                           environment, environmentnull, controllercall
//                           (the call itself), controller (its completion),
//                           controller2, webview3, settings.
// KORVEL_FAKE_WEBVIEW_READY "0" keeps the page from posting "ready" on its
//                           own after the navigation.
#pragma once

#include <string>
#include <string_view>

namespace korvel::fakewebview {

class Record {
 public:
  static Record& instance();

  bool fails(std::string_view step) const;
  bool autoReady() const { return autoReady_; }
  // A folder was given, so page input is looked for.
  bool playsPage() const { return !folder_.empty(); }

  // One line of calls.log.
  void call(const std::string& line);
  // One line of posted.jsonl.
  void posted(const std::u16string& json);
  // Takes the lines of page.in and removes the file; empty when there is none.
  std::string takePageInput();

 private:
  Record();
  void append(const std::wstring& path, const std::string& line);

  std::wstring folder_;
  std::string fails_;
  bool autoReady_ = true;
};

std::string utf8(const char16_t* text);
std::string utf8(std::u16string_view text);
std::u16string utf16(std::string_view text);
std::string hex(const void* pointer);

}  // namespace korvel::fakewebview
