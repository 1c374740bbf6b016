#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#ifdef SYS_openat2
#include <linux/openat2.h>
#endif

#include "platform/unique_fd_posix.h"
#include "shell/webhost/page_files.h"

namespace korvel::webhost {

namespace {

using platform::UniqueFd;

constexpr int kFileFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

// The segments of `relative`; nothing when one is empty or begins with a
// dot, which also rules out "." and "..".
std::optional<std::vector<std::string>> segmentsOf(const std::string& relative) {
  std::vector<std::string> segments;
  std::size_t at = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', at);
    std::string segment = relative.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (segment.empty() || segment.front() == '.') return std::nullopt;
    segments.push_back(std::move(segment));
    if (slash == std::string::npos) return segments;
    at = slash + 1;
  }
}

// Each folder on the way is opened below the last one and refused when it
// is a link, so nothing swapped in while we walk can lead out.
UniqueFd openByComponents(int rootFd, const std::vector<std::string>& segments) {
  UniqueFd held;
  int at = rootFd;
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    UniqueFd next(::openat(at, segments[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return {};
    held = std::move(next);
    at = held.get();
  }
  return UniqueFd(::openat(at, segments.back().c_str(), kFileFlags));
}

UniqueFd openBelow(int rootFd, const std::string& relative, const std::vector<std::string>& segments, PathWalk walk) {
#ifdef SYS_openat2
  if (walk == PathWalk::Kernel) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(kFileFlags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    // Kernels before 5.6, and sandboxes that filter the call, walk by hand.
    if (errno != ENOSYS && errno != EPERM && errno != EINVAL && errno != E2BIG) return {};
  }
#else
  (void)relative;
  (void)walk;
#endif
  return openByComponents(rootFd, segments);
}

}  // namespace

PageFile readPageFile(const std::string& root, const std::string& relative, PathWalk walk) {
  const auto segments = segmentsOf(relative);
  if (!segments) return {};
  const UniqueFd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd) return {};
  const UniqueFd fd = openBelow(rootFd.get(), relative, *segments, walk);
  if (!fd) return {};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (static_cast<std::uint64_t>(st.st_size) > kMaxPageFileBytes) return {PageFile::Status::TooLarge, {}};

  std::string data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    if (n == 0) return {PageFile::Status::Served, std::move(data)};
    data.append(buffer, static_cast<std::size_t>(n));
    // It grew since it was measured.
    if (data.size() > kMaxPageFileBytes) return {PageFile::Status::TooLarge, {}};
  }
}

}  // namespace korvel::webhost
