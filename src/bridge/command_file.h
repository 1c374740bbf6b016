// The command file beside the status file (statusPath + ".cmd"): one command
// per line, run like commands from the page.
#pragma once

#include <string>

#include "bridge/command_dispatch.h"

namespace korvel {

// statusPath + ".cmd".
std::u16string commandFilePath();
// Main thread. Reads, deletes and runs the command file, when there is one
// and it is a regular file of this user's.
void processCommandFile(const CommandContext& context);

}  // namespace korvel
