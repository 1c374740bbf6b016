#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include "platform/processes.h"
#include "platform/text.h"

namespace korvel::platform {

namespace {

// The kernel keeps at most 15 bytes of a process name.
constexpr std::size_t kCommLimit = 15;

std::string readSmallFile(const std::string& path) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[256];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) out.assign(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

std::string executableBaseName(const std::string& procDir) {
  char buf[4096];
  ssize_t n = ::readlink((procDir + "/exe").c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return {};
  std::string path(buf, static_cast<std::size_t>(n));
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class ProcProcesses final : public Processes {
 public:
  std::vector<std::u16string> imageNames() override {
    std::vector<std::u16string> out;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return out;
    while (const dirent* entry = ::readdir(proc)) {
      const std::string pid = entry->d_name;
      bool numeric = !pid.empty();
      for (char c : pid) numeric = numeric && std::isdigit(static_cast<unsigned char>(c)) != 0;
      if (!numeric) continue;
      const std::string dir = "/proc/" + pid;
      std::string name = readSmallFile(dir + "/comm");
      if (!name.empty() && name.back() == '\n') name.pop_back();
      // A name that fills the kernel's field may be cut short; the
      // executable's own name is whole when it can be read. Programs run
      // through a loader (Wine) keep their image name only in comm.
      if (name.size() >= kCommLimit) {
        const std::string exe = executableBaseName(dir);
        if (exe.size() > name.size() && exe.compare(0, name.size(), name) == 0) name = exe;
      }
      if (!name.empty()) out.push_back(utf8ToUtf16(name));
    }
    ::closedir(proc);
    return out;
  }
};

}  // namespace

template <>
Processes& realFacility<Processes>() {
  static ProcProcesses processes;
  return processes;
}

}  // namespace korvel::platform
