// The test's side of the test build of WebView2Loader.dll: what it wrote
// down and what the page is to post next (fake_webview2/fake_record.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvel::wine {

struct FakeCall {
  std::uint64_t tick = 0;  // GetTickCount64 when the call was made
  std::string text;        // the call with its arguments
};

class FakePage {
 public:
  explicit FakePage(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::vector<FakeCall> calls() const;
  // The calls whose text starts with `prefix`.
  std::vector<FakeCall> calls(const std::string& prefix) const;
  bool called(const std::string& prefix) const { return !calls(prefix).empty(); }
  // Every text given to PostWebMessageAsJson, in order.
  std::vector<std::string> posted() const;

  // The page posts a string from its own document.
  bool postString(const std::string& text) const { return send("string " + text); }
  // The page posts a JSON value that is not a string.
  bool postJson(const std::string& json) const { return send("json " + json); }
  // Another document (`source`) posts a string.
  bool postForeign(const std::string& source, const std::string& text) const {
    return send("foreign " + source + " " + text);
  }
  bool requestNewWindow(const std::string& uri) const { return send("newwindow " + uri); }
  // One of WebView2's processes fails (a get_ProcessFailedKind kind).
  bool failProcess(int kind) const { return send("processfailed " + std::to_string(kind)); }
  // The texts given to PostWebMessageAsJson that hold `piece`.
  std::size_t postedWith(const std::string& piece) const;

 private:
  // Waits until the previous line was taken, so none is lost.
  bool send(const std::string& line) const;
  std::filesystem::path folder_;
};

}  // namespace korvel::wine
