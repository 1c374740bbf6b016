// PLACEHOLDER until the the port driver engine lands: behaves as if it were absent.
#include "platform/last_error.h"
#include "portengines/port_engine.h"

namespace korvel {

namespace {

class AbsentEngine final : public PortEngine {
 public:
  PortHandle create(const char16_t*, PortReceiveCallback, void*, std::uint32_t) override {
    platform::setLastError(platform::kErrorFileNotFound);
    return nullptr;
  }
  void close(PortHandle) override {}
  bool send(PortHandle, const std::uint8_t*, std::uint32_t) override { return false; }
};

}  // namespace

PortEngine& driverPortEngine() {
  static AbsentEngine engine;
  return engine;
}

bool probePortDriver(std::uint32_t*) { platform::setLastError(platform::kErrorFileNotFound); return false; }

}  // namespace korvel
