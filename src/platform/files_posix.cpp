#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/files.h"
#include "platform/text.h"

namespace korvel::platform {

const char16_t kPathSeparator = u'/';

namespace {

std::string native(const std::u16string& path) { return utf16ToUtf8(path); }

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

void syncFolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

class PosixFileSystem final : public FileSystem {
 public:
  std::optional<std::string> readAll(const std::u16string& path) override {
    int fd = ::open(native(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        ::close(fd);
        return std::nullopt;
      }
      if (n == 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
  }

  bool writeDurable(const std::u16string& path, std::string_view bytes) override {
    int fd = ::open(native(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = writeAllTo(fd, bytes) && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    return ok;
  }

  bool moveReplace(const std::u16string& from, const std::u16string& to) override {
    const std::string target = native(to);
    if (::rename(native(from).c_str(), target.c_str()) != 0) return false;
    syncFolderOf(target);
    return true;
  }

  bool exists(const std::u16string& path) override {
    struct stat st{};
    return ::stat(native(path).c_str(), &st) == 0;
  }

  bool remove(const std::u16string& path) override { return ::unlink(native(path).c_str()) == 0; }

  bool copyIfAbsent(const std::u16string& from, const std::u16string& to) override {
    auto bytes = readAll(from);
    if (!bytes) return false;
    int fd = ::open(native(to).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = writeAllTo(fd, *bytes);
    if (::close(fd) != 0) ok = false;
    if (!ok) ::unlink(native(to).c_str());
    return ok;
  }

  bool createFolder(const std::u16string& path) override { return ::mkdir(native(path).c_str(), 0755) == 0; }
};

}  // namespace

template <>
FileSystem& realFacility<FileSystem>() {
  static PosixFileSystem fs;
  return fs;
}

}  // namespace korvel::platform
