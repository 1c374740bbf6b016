/*
 * Adapts the vdVirtualMIDI library to the PortEngine interface by plain forwarding.
 */
#include "portengines/vd/vd_port_engine.h"

namespace korvel {

namespace vd {

PortHandle VdPortEngine::create(const char16_t* name, PortReceiveCallback callback, void* context,
                                std::uint32_t maxSysex) {
  return library_.createPort(name, callback, context, maxSysex);
}

void VdPortEngine::close(PortHandle handle) { library_.closePort(handle); }

bool VdPortEngine::send(PortHandle handle, const std::uint8_t* data, std::uint32_t length) {
  return library_.sendData(handle, data, length);
}

}  // namespace vd

bool loadVdVirtualMidi() { return vd::vdLibrary().load(); }

// The probe's load is what makes the engine usable: VdPortEngine never loads the library itself,
// and its creates fail until a load has succeeded.
bool vdProbe() { return loadVdVirtualMidi(); }

PortEngine& vdEngine() {
  static vd::VdPortEngine engine(vd::vdLibrary());
  return engine;
}

}  // namespace korvel
