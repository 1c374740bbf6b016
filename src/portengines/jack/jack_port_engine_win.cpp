#include "portengines/jack/jack_port_engine.h"

namespace korvel {

// JACK is Korvel's engine on Linux; the Windows build has none, and so no
// JACK row in the engine table.
PortEngineProbe jackProbe() { return nullptr; }

PortEngineAccess jackEngine() { return nullptr; }

}  // namespace korvel
