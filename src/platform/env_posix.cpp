#include <cstdlib>

#include "platform/env.h"
#include "platform/text.h"

namespace korvel::platform {

namespace {

class PosixEnvironment final : public Environment {
 public:
  std::optional<std::u16string> get(std::u16string_view name) override {
    const std::string key = utf16ToUtf8(name);
    const char* v = std::getenv(key.c_str());
    if (v == nullptr) return std::nullopt;
    return utf8ToUtf16(v);
  }
};

}  // namespace

template <>
Environment& realFacility<Environment>() {
  static PosixEnvironment env;
  return env;
}

}  // namespace korvel::platform
