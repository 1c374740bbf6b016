/*
 * Reads the test's settings from the environment once, when the shared object is first asked for,
 * and turns what the fake reports into lines of two log files. The folder setting governs the
 * traffic: while it is empty, nothing is written and no page input is read. The text helpers
 * convert between UTF-16 and UTF-8, since the logs and the page input are bytes while the
 * interfaces pass wide text.
 */
#include "fake_webview2/fake_record.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "fake_shared/append_line.h"

namespace korvel::fakewebview {

namespace {

std::wstring environment(const wchar_t* name) {
  wchar_t buffer[1024];
  const DWORD n = ::GetEnvironmentVariableW(name, buffer, 1024);
  // An unset variable gives 0, and a value that does not fit gives the size it would need, so both
  // read as empty.
  if (n == 0 || n >= 1024) return {};
  return std::wstring(buffer, n);
}

}  // namespace

Record& Record::instance() {
  static Record record;
  return record;
}

Record::Record() {
  folder_ = environment(L"KORVEL_FAKE_WEBVIEW");
  // The commas at both ends let fails() match whole steps: with "controller2" set, asking for
  // "controller" searches ",controller2," for ",controller," and finds nothing.
  fails_ = "," + utf8(reinterpret_cast<const char16_t*>(environment(L"KORVEL_FAKE_WEBVIEW_FAIL").c_str())) + ",";
  autoReady_ = environment(L"KORVEL_FAKE_WEBVIEW_READY") != L"0";
}

bool Record::fails(std::string_view step) const {
  return fails_.find("," + std::string(step) + ",") != std::string::npos;
}

void Record::append(const std::wstring& path, const std::string& line) {
  if (folder_.empty()) return;
  wine::appendLine(path, line);
}

void Record::call(const std::string& line) {
  append(folder_ + L"\\calls.log", std::to_string(::GetTickCount64()) + " " + line);
}

void Record::posted(const std::u16string& json) { append(folder_ + L"\\posted.jsonl", utf8(json)); }

std::string Record::takePageInput() {
  if (folder_.empty()) return {};
  const std::wstring path = folder_ + L"\\page.in";
  // Write sharing is left out, so the open fails while a writer still holds the file, and the
  // lines wait for a later poll.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string text;
  char buffer[4096];
  DWORD n = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
  ::CloseHandle(file);
  ::DeleteFileW(path.c_str());
  return text;
}

std::string utf8(const char16_t* text) {
  if (text == nullptr) return "(null)";
  return utf8(std::u16string_view(text));
}

std::string utf8(std::u16string_view text) {
  if (text.empty()) return {};
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int size = static_cast<int>(text.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, size, out.data(), n, nullptr, nullptr);
  return out;
}

std::u16string utf16(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, reinterpret_cast<wchar_t*>(out.data()), n);
  return out;
}

std::string hex(const void* pointer) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pointer)));
  return buffer;
}

}  // namespace korvel::fakewebview
