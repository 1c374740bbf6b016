// The optional trace of the engine's slow steps: on when KORVEL_TRACE exists
// at the first call; one line "tick [thread] text" appended per call.
#pragma once

#include <string_view>

namespace korvel {

void traceLine(std::string_view text);

// Inside a catch block only: the line "WHERE: swallowed WHAT", with the
// exception's own text, for a handler that lets the program go on.
void traceSwallowed(std::string_view where);

// For tests: the next traceLine decides afresh whether tracing is on.
void forgetTraceDecision();

}  // namespace korvel
