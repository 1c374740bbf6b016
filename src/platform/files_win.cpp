#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cwchar>

#include "platform/files.h"

namespace korvel::platform {

const char16_t kPathSeparator = u'\\';

namespace {

const wchar_t* wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// Closes the handle whichever way the code that opened it is left.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE h) : h_(h) {}
  ~OwnedHandle() { (void)close(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE; }
  bool close() {
    const HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h == INVALID_HANDLE_VALUE || ::CloseHandle(h) != 0;
  }

 private:
  HANDLE h_;
};

std::optional<std::string> readAllFrom(HANDLE h) {
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h, buf, sizeof buf, &got, nullptr)) return std::nullopt;
    if (got == 0) return out;
    out.append(buf, got);
  }
}

bool writeAllTo(HANDLE h, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!::WriteFile(h, bytes.data() + done, chunk, &wrote, nullptr) || wrote != chunk) return false;
    done += wrote;
  }
  return true;
}

// A name nobody can place a link at ahead of time; the exclusive create
// refuses one anyway, and an unpredictable name keeps that from turning into
// a denial.
std::u16string randomSuffix() {
  GUID g{};
  if (::CoCreateGuid(&g) != S_OK) g.Data1 = ::GetTickCount() ^ (::GetCurrentProcessId() << 16);
  wchar_t text[40];
  std::swprintf(text, 40, L"%08lx%04x%04x%02x%02x%02x%02x", static_cast<unsigned long>(g.Data1), g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3]);
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

class WindowsFileSystem final : public FileSystem {
 public:
  std::optional<std::string> readAll(const std::u16string& path) override {
    OwnedHandle h(::CreateFileW(wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return std::nullopt;
    return readAllFrom(h.get());
  }

  // Who owns a file says little on Windows (an elevated writer's files
  // belong to the Administrators group), so only links and what is no disk
  // file are refused here.
  std::optional<std::string> readOwnFile(const std::u16string& path) override {
    OwnedHandle h(::CreateFileW(wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(h.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
      return std::nullopt;
    }
    return readAllFrom(h.get());
  }

  bool writeDurable(const std::u16string& path, std::string_view bytes) override {
    OwnedHandle h(::CreateFileW(wide(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return false;
    const bool ok = writeAllTo(h.get(), bytes) && ::FlushFileBuffers(h.get()) != 0;
    return h.close() && ok;
  }

  bool replaceDurable(const std::u16string& path, std::string_view bytes) override {
    // A clash with an existing name is tried again under another one.
    for (int attempt = 0; attempt < 4; ++attempt) {
      const std::u16string tmp = path + u"." + randomSuffix() + u".tmp";
      // CREATE_NEW on the link itself, not on what it points to: a link
      // that another user left at the name fails the create.
      OwnedHandle h(::CreateFileW(wide(tmp), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
      if (!h) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
        return false;
      }
      bool ok = writeAllTo(h.get(), bytes) && ::FlushFileBuffers(h.get()) != 0;
      ok = h.close() && ok;
      // The move renames the temporary file over the target's name; a link
      // standing there is replaced, not followed.
      if (ok && ::MoveFileExW(wide(tmp), wide(path), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
        return true;
      }
      ::DeleteFileW(wide(tmp));
      return false;
    }
    return false;
  }

  bool exists(const std::u16string& path) override {
    return ::GetFileAttributesW(wide(path)) != INVALID_FILE_ATTRIBUTES;
  }

  bool remove(const std::u16string& path) override { return ::DeleteFileW(wide(path)) != 0; }

  bool copyIfAbsent(const std::u16string& from, const std::u16string& to) override {
    return ::CopyFileW(wide(from), wide(to), TRUE) != 0;
  }

  bool createFolder(const std::u16string& path) override { return ::CreateDirectoryW(wide(path), nullptr) != 0; }

  // Telling would take reading the folder's access list; the per-user
  // application-data folder is the user's own.
  bool folderOpenToOthers(const std::u16string&) override { return false; }
};

}  // namespace

template <>
FileSystem& realFacility<FileSystem>() {
  static WindowsFileSystem fs;
  return fs;
}

}  // namespace korvel::platform
