// The optional trace of the engine's slow steps: on when KORVEL_TRACE exists
// at the first call; one line "tick [thread] text" appended per call.
#pragma once

#include <string_view>

namespace korvel {

void traceLine(std::string_view text);

// For tests: the next traceLine decides afresh whether tracing is on.
void forgetTraceDecision();

}  // namespace korvel
