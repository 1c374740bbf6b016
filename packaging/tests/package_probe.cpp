// What the package tests cannot see from Linux, looked at from inside Wine:
//   package_probe version FILE          prints FILE's version resource as a.b.c.d
//   package_probe window SECONDS        exit 0 once a Korvel window exists
//   package_probe no-window SECONDS     exit 0 once no Korvel window exists
//   package_probe shortcut LNK          prints the program a shortcut starts
//   package_probe reg SUBKEY NAME       prints a text value under HKEY_CURRENT_USER;
//                                       exit 1 when there is none
#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

int printVersion(const wchar_t* file) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file, &ignored);
  if (size == 0) return 1;
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(file, 0, size, block.data())) return 1;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) || info == nullptr) return 1;
  std::printf("%u.%u.%u.%u\n", unsigned{HIWORD(info->dwFileVersionMS)}, unsigned{LOWORD(info->dwFileVersionMS)},
              unsigned{HIWORD(info->dwFileVersionLS)}, unsigned{LOWORD(info->dwFileVersionLS)});
  return 0;
}

int waitForWindow(bool present, double seconds) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
  for (;;) {
    if ((FindWindowW(L"VXKorvelWindow", nullptr) != nullptr) == present) return 0;
    if (GetTickCount64() >= deadline) return 1;
    Sleep(50);
  }
}

int printShortcutTarget(const wchar_t* link) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  int rc = 1;
  IShellLinkW* shellLink = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&shellLink)))) {
    IPersistFile* file = nullptr;
    if (SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      wchar_t target[MAX_PATH] = {};
      if (SUCCEEDED(file->Load(link, STGM_READ)) && SUCCEEDED(shellLink->GetPath(target, MAX_PATH, nullptr, 0))) {
        std::printf("%ls\n", target);
        rc = 0;
      }
      file->Release();
    }
    shellLink->Release();
  }
  CoUninitialize();
  return rc;
}

int printRegistryText(const wchar_t* subkey, const wchar_t* name) {
  std::vector<wchar_t> data(32768);
  DWORD bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_CURRENT_USER, subkey, name, RRF_RT_REG_SZ, nullptr, data.data(), &bytes) != ERROR_SUCCESS) {
    return 1;
  }
  std::printf("%ls\n", data.data());
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wcscmp(argv[1], L"version") == 0) return printVersion(argv[2]);
  if (argc == 3 && std::wcscmp(argv[1], L"window") == 0) return waitForWindow(true, _wtof(argv[2]));
  if (argc == 3 && std::wcscmp(argv[1], L"no-window") == 0) return waitForWindow(false, _wtof(argv[2]));
  if (argc == 3 && std::wcscmp(argv[1], L"shortcut") == 0) return printShortcutTarget(argv[2]);
  if (argc == 4 && std::wcscmp(argv[1], L"reg") == 0) return printRegistryText(argv[2], argv[3]);
  std::fprintf(
      stderr,
      "usage: package_probe version FILE | window SECONDS | no-window SECONDS | shortcut LNK | reg SUBKEY NAME\n");
  return 2;
}
