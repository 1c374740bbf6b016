#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "shell/webhost/page_files.h"

namespace korvel::webhost {

namespace {

std::optional<std::string> realPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

}  // namespace

std::optional<std::string> readPageFile(const std::string& root, const std::string& relative) {
  const auto realRoot = realPath(root);
  if (!realRoot) return std::nullopt;
  const auto realFile = realPath(*realRoot + "/" + relative);
  if (!realFile) return std::nullopt;
  const std::string prefix = *realRoot == "/" ? "/" : *realRoot + "/";
  if (realFile->compare(0, prefix.size(), prefix) != 0 || realFile->size() == prefix.size()) return std::nullopt;

  // Opened by the checked real path, and refused if it was swapped for a
  // link since.
  const int fd = ::open(realFile->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> content;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string data;
    data.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) break;
      if (n == 0) {
        content = std::move(data);
        break;
      }
      data.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return content;
}

}  // namespace korvel::webhost
