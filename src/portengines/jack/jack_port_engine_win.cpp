#include "portengines/jack/jack_port_engine.h"

#include "platform/last_error.h"

namespace korvel {

// JACK is Korvel's engine on Linux; the Windows build has none, and the
// engine table leaves its row out. What the row names is never called here.
const bool kJackInBuild = false;

namespace {

class NoJackEngine final : public PortEngine {
 public:
  PortHandle create(const char16_t*, PortReceiveCallback, void*, std::uint32_t) override {
    platform::setLastError(platform::kErrorFileNotFound);
    return nullptr;
  }
  void close(PortHandle) override {}
  bool send(PortHandle, const std::uint8_t*, std::uint32_t) override { return false; }
};

}  // namespace

bool jackProbe() { return false; }

PortEngine& jackEngine() {
  static NoJackEngine engine;
  return engine;
}

std::u16string jackErrorText(std::uint32_t code, std::u16string_view name) { return portErrorText(code, name); }

}  // namespace korvel
