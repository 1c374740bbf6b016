// The hello message: the configuration and start state the page needs that
// is not live traffic.
#pragma once

#include <string>

#include "engine/engine.h"

namespace korvel {

// Main thread. Reads the autostart entry, the loopMIDI process and its port
// list afresh every time.
std::u16string buildHello(Engine& engine);

}  // namespace korvel
