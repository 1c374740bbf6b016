#include "portengines/port_engine.h"

namespace korvel {

// JACK is Korvel's engine on Linux; the Windows build has none.
PortEngine* jackPortEngine() { return nullptr; }

bool probeJack() { return false; }

}  // namespace korvel
