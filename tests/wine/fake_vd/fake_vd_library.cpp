// A test build of the vdVirtualMIDI driver library, so that korvel.exe has a
// port engine under Wine and its ports go live. Installed into the system
// folder of the suite's Wine prefix only by the cases that want it. Every
// create and close is written to "vd.log" in the folder named by
// KORVEL_FAKE_VD, when that is set.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "fake_shared/append_line.h"

namespace {

std::atomic<int> openPorts{0};

void record(const std::string& line) {
  wchar_t folder[1024];
  const DWORD n = ::GetEnvironmentVariableW(L"KORVEL_FAKE_VD", folder, 1024);
  if (n == 0 || n >= 1024) return;
  korvel::wine::appendLine(std::wstring(folder, n) + L"\\vd.log", line);
}

struct Port {
  std::wstring name;
  void* callback;
  DWORD_PTR context;
};

std::string narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

}  // namespace

extern "C" __declspec(dllexport) void* __stdcall virtualMIDICreatePortEx2(const wchar_t* name, void* callback,
                                                                          DWORD_PTR context, DWORD maxSysex,
                                                                          DWORD flags) {
  if (name == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* port = new Port{name, callback, context};
  record("create " + narrow(port->name) + " maxSysex=" + std::to_string(maxSysex) + " flags=" + std::to_string(flags) +
         " open=" + std::to_string(++openPorts));
  return port;
}

extern "C" __declspec(dllexport) void __stdcall virtualMIDIClosePort(void* handle) {
  auto* port = static_cast<Port*>(handle);
  if (port == nullptr) return;
  record("close " + narrow(port->name) + " open=" + std::to_string(--openPorts));
  delete port;
}

extern "C" __declspec(dllexport) BOOL __stdcall virtualMIDISendData(void* handle, const BYTE*, DWORD length) {
  return handle != nullptr && length > 0;
}

extern "C" __declspec(dllexport) const wchar_t* __stdcall virtualMIDIGetDriverVersion(WORD* major, WORD* minor,
                                                                                      WORD* release, WORD* build) {
  if (major) *major = 1;
  if (minor) *minor = 3;
  if (release) *release = 0;
  if (build) *build = 43;
  return L"1.3.0.43 (test build)";
}
