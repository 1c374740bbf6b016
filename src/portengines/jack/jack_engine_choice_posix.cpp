/*
 * Hands out and probes the same engine object, reached through jackEngine().
 */
#include "portengines/jack/jack_port_engine.h"
#include "portengines/port_engine.h"

namespace korvel {

PortEngine* jackPortEngine() { return &jack::jackEngine(); }

bool probeJack() { return jack::jackEngine().probe(); }

}  // namespace korvel
