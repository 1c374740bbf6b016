#include <windows.h>

#include "platform/files.h"

namespace korvel::platform {

const char16_t kPathSeparator = u'\\';

namespace {

const wchar_t* wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

class WindowsFileSystem final : public FileSystem {
 public:
  std::optional<std::string> readAll(const std::u16string& path) override {
    HANDLE h = ::CreateFileW(wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string out;
    char buf[65536];
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(h, buf, sizeof buf, &got, nullptr)) {
        ::CloseHandle(h);
        return std::nullopt;
      }
      if (got == 0) break;
      out.append(buf, got);
    }
    ::CloseHandle(h);
    return out;
  }

  bool writeDurable(const std::u16string& path, std::string_view bytes) override {
    HANDLE h = ::CreateFileW(wide(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
      DWORD wrote = 0;
      ok = ::WriteFile(h, bytes.data() + done, chunk, &wrote, nullptr) && wrote == chunk;
      done += wrote;
    }
    if (ok) ok = ::FlushFileBuffers(h) != 0;
    if (!::CloseHandle(h)) ok = false;
    return ok;
  }

  bool moveReplace(const std::u16string& from, const std::u16string& to) override {
    return ::MoveFileExW(wide(from), wide(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }

  bool exists(const std::u16string& path) override {
    return ::GetFileAttributesW(wide(path)) != INVALID_FILE_ATTRIBUTES;
  }

  bool remove(const std::u16string& path) override { return ::DeleteFileW(wide(path)) != 0; }

  bool copyIfAbsent(const std::u16string& from, const std::u16string& to) override {
    return ::CopyFileW(wide(from), wide(to), TRUE) != 0;
  }

  bool createFolder(const std::u16string& path) override { return ::CreateDirectoryW(wide(path), nullptr) != 0; }
};

}  // namespace

template <>
FileSystem& realFacility<FileSystem>() {
  static WindowsFileSystem fs;
  return fs;
}

}  // namespace korvel::platform
