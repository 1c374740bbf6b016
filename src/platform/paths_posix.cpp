#include <unistd.h>

#include <algorithm>

#include "platform/env.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace korvel::platform {

namespace {

class PosixPaths final : public Paths {
 public:
  std::optional<std::u16string> roamingAppData() override {
    Environment& env = facility<Environment>();
    // The XDG rules: a relative or empty value is ignored.
    if (auto config = env.get(u"XDG_CONFIG_HOME"); config && !config->empty() && config->front() == u'/') {
      return config;
    }
    if (auto home = env.get(u"HOME"); home && !home->empty() && home->front() == u'/') {
      while (!home->empty() && home->back() == u'/') home->pop_back();
      return *home + u"/.config";
    }
    return std::nullopt;
  }

  std::uint32_t moduleFileName(char16_t* buffer, std::uint32_t units) override {
    if (units == 0) return 0;
    char link[4096];
    const ssize_t n = ::readlink("/proc/self/exe", link, sizeof link);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof link) return 0;
    const std::u16string path = utf8ToUtf16(std::string_view(link, static_cast<std::size_t>(n)));
    // The same answer GetModuleFileNameW gives for a buffer that is too small.
    const std::size_t copied = std::min<std::size_t>(path.size(), units - 1);
    std::copy_n(path.begin(), copied, buffer);
    buffer[copied] = u'\0';
    return path.size() < units ? static_cast<std::uint32_t>(path.size()) : units;
  }
};

}  // namespace

template <>
Paths& realFacility<Paths>() {
  static PosixPaths paths;
  return paths;
}

}  // namespace korvel::platform
