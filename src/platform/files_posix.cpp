#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "platform/files.h"
#include "platform/text.h"
#include "platform/unique_fd_posix.h"

namespace korvel::platform {

const char16_t kPathSeparator = u'/';

namespace {

std::string native(const std::u16string& path) { return utf16ToUtf8(path); }

std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

bool writeAllTo(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> readAllFrom(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

void syncFolderOf(const std::string& path) {
  UniqueFd fd(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

// A name no other process can guess ahead of time, so nobody can place a
// link or a FIFO there to wait for us; the exclusive create refuses one
// anyway, and an unpredictable name keeps that from turning into a denial.
std::string randomSuffix() {
  std::uint64_t value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
    static std::atomic<std::uint64_t> serial{0};
    value = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            (static_cast<std::uint64_t>(::getpid()) << 40) ^ serial.fetch_add(0x9E3779B97F4A7C15u);
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

class PosixFileSystem final : public FileSystem {
 public:
  std::optional<std::string> readAll(const std::u16string& path) override {
    UniqueFd fd(::open(native(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    return readAllFrom(fd.get());
  }

  std::optional<std::string> readOwnFile(const std::u16string& path) override {
    UniqueFd fd(::open(native(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
    return readAllFrom(fd.get());
  }

  bool writeDurable(const std::u16string& path, std::string_view bytes) override {
    UniqueFd fd(::open(native(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return false;
    const bool ok = writeAllTo(fd.get(), bytes) && ::fsync(fd.get()) == 0;
    return fd.close() && ok;
  }

  bool replaceDurable(const std::u16string& path, std::string_view bytes) override {
    const std::string target = native(path);
    // A clash with an existing name is tried again under another one.
    for (int attempt = 0; attempt < 4; ++attempt) {
      const std::string tmp = target + "." + randomSuffix() + ".tmp";
      UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!fd) {
        if (errno == EEXIST) continue;
        return false;
      }
      bool ok = writeAllTo(fd.get(), bytes) && ::fsync(fd.get()) == 0;
      ok = fd.close() && ok;
      if (ok && ::rename(tmp.c_str(), target.c_str()) == 0) {
        syncFolderOf(target);
        return true;
      }
      ::unlink(tmp.c_str());
      return false;
    }
    return false;
  }

  bool exists(const std::u16string& path) override {
    struct stat st {};
    return ::stat(native(path).c_str(), &st) == 0;
  }

  bool remove(const std::u16string& path) override { return ::unlink(native(path).c_str()) == 0; }

  bool copyIfAbsent(const std::u16string& from, const std::u16string& to) override {
    auto bytes = readAll(from);
    if (!bytes) return false;
    UniqueFd fd(::open(native(to).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) return false;
    bool ok = writeAllTo(fd.get(), *bytes);
    ok = fd.close() && ok;
    if (!ok) ::unlink(native(to).c_str());
    return ok;
  }

  bool createFolder(const std::u16string& path) override { return ::mkdir(native(path).c_str(), 0755) == 0; }

  bool folderOpenToOthers(const std::u16string& path) override {
    struct stat st {};
    if (::stat(folderOf(native(path)).c_str(), &st) != 0) return false;
    // A folder of the user's own private group (the usual set-up where
    // every user has a group of their own) is the user's alone.
    const bool byGroup = (st.st_mode & S_IWGRP) != 0 && st.st_gid != ::getegid();
    const bool byOwner = (st.st_mode & S_IWUSR) != 0 && st.st_uid != ::geteuid() && st.st_uid != 0;
    return (st.st_mode & S_IWOTH) != 0 || byGroup || byOwner;
  }
};

}  // namespace

template <>
FileSystem& realFacility<FileSystem>() {
  static PosixFileSystem fs;
  return fs;
}

}  // namespace korvel::platform
