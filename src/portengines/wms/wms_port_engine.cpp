/*
 * Connects the port engine interface to the functions that work on port records, and decides
 * whether ports of this kind can be used. That check is a real trial: it creates the transport,
 * then opens and closes a whole port. Its answer and the engine are local statics, made on first
 * use.
 */
#include "portengines/wms/wms_port_engine.h"

#include <string>

#include "platform/com.h"
#include "platform/driverio.h"
#include "portengines/wms/loopback_names.h"
#include "portengines/wms/wms_interfaces.h"
#include "portengines/wms/wms_port.h"

namespace korvel {

namespace wms {

PortHandle WmsPortEngine::create(const char16_t* name, PortReceiveCallback callback, void* context,
                                 std::uint32_t maxSysex) {
  return createWmsPort(name, callback, context, maxSysex);
}

void WmsPortEngine::close(PortHandle handle) {
  // createWmsPort enters the apartment itself; closeWmsPort does not, so its caller must.
  platform::ComScope apartment(platform::Apartment::Multithreaded);
  closeWmsPort(static_cast<WPort*>(handle));
}

bool WmsPortEngine::send(PortHandle handle, const std::uint8_t* data, std::uint32_t length) {
  return sendWmsPort(static_cast<WPort*>(handle), data, length);
}

bool WmsPortEngine::ownLoopbackExists(std::u16string_view name) {
  const std::u16string instance = loopbackDeviceInstance(loopbackIdentifier(name));
  // Asks the device tree, so a pair counts whether or not this process has its port open.
  return platform::deviceNodes().locate(instance) == platform::kCrSuccess;
}

}  // namespace wms

namespace {

// Deliveries call the callback without a null test, so the trial port needs a real one.
void KORVEL_WINAPI ignoreMessages(PortHandle, const std::uint8_t*, std::uint32_t, void*) {}

}  // namespace

namespace wms {

bool probeWmsAvailable() {
  platform::ComScope apartment(platform::Apartment::Multithreaded);
  void* transport = nullptr;
  const HResult hr = platform::com().createInstance(kClsidMidiSrvTransport, kIidMidiTransport, &transport);
  if (platform::failed(hr) || transport == nullptr) return false;
  static_cast<IMidiTransport*>(transport)->Release();

  // May block: one attempt can sleep 12 times 250 ms for the create command and 39 times 50 ms for
  // the devices, about 5 s.
  PortHandle port = createWmsPort(u"Korvel check", ignoreMessages, nullptr, 64);
  if (port == nullptr) return false;
  platform::ComScope closeApartment(platform::Apartment::Multithreaded);
  closeWmsPort(static_cast<WPort*>(port));
  return true;
}

}  // namespace wms

bool checkWmsAvailable() {
  static const bool available = wms::probeWmsAvailable();
  return available;
}

bool wmsProbe() { return checkWmsAvailable(); }

PortEngine& wmsEngine() {
  static wms::WmsPortEngine engine;
  return engine;
}

}  // namespace korvel
