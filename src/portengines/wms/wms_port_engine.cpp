// The port engine of kind Wms: Korvel's ports as loopback pairs of Windows
// MIDI Services.
#include <string>

#include "platform/com.h"
#include "platform/driverio.h"
#include "portengines/port_engine.h"
#include "portengines/wms/loopback_names.h"
#include "portengines/wms/wms_availability.h"
#include "portengines/wms/wms_interfaces.h"
#include "portengines/wms/wms_port.h"

namespace korvel {

namespace {

class WmsPortEngine final : public PortEngine {
 public:
  PortHandle create(const char16_t* name, PortReceiveCallback callback, void* context,
                    std::uint32_t maxSysex) override {
    return wms::createWmsPort(name, callback, context, maxSysex);
  }
  void close(PortHandle handle) override { wms::closeWmsPort(static_cast<wms::WPort*>(handle)); }
  bool send(PortHandle handle, const std::uint8_t* data, std::uint32_t length) override {
    return wms::sendWmsPort(static_cast<wms::WPort*>(handle), data, length);
  }
  bool ownLoopbackExists(std::u16string_view name) override {
    const std::u16string instance = wms::loopbackDeviceInstance(wms::loopbackIdentifier(name));
    return platform::deviceNodes().locate(instance) == platform::kCrSuccess;
  }
};

void KORVEL_WINAPI ignoreMessages(PortHandle, const std::uint8_t*, std::uint32_t, void*) {}

}  // namespace

namespace wms {

bool probeWmsAvailable() {
  platform::ComScope apartment(platform::Apartment::Multithreaded);
  void* transport = nullptr;
  const HResult hr = platform::com().createInstance(kClsidMidiSrvTransport, kIidMidiTransport, &transport);
  if (platform::failed(hr) || transport == nullptr) return false;
  static_cast<IMidiTransport*>(transport)->Release();

  PortHandle port = createWmsPort(u"Korvel check", ignoreMessages, nullptr, 64);
  if (port == nullptr) return false;
  platform::ComScope closeApartment(platform::Apartment::Multithreaded);
  closeWmsPort(static_cast<WPort*>(port));
  return true;
}

}  // namespace wms

PortEngine& wmsPortEngine() {
  static WmsPortEngine engine;
  return engine;
}

bool checkWmsAvailable() {
  static const bool available = wms::probeWmsAvailable();
  return available;
}

}  // namespace korvel
