#include "portengines/port_engine.h"
#include "portengines/vd/vd_library.h"

namespace korvel {

PortEngine& vdPortEngine() {
  static vd::VdPortEngine engine(vd::vdLibrary());
  return engine;
}

bool loadVdVirtualMidi() { return vd::vdLibrary().load(); }

}  // namespace korvel
