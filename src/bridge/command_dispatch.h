// The single entry point for commands, from the page and from the command
// file. Commands about the window, the shell, the settings and the page run
// here at once on the main thread; every other command goes to the engine
// worker as one port command job. What each command does is its row in
// command_table.h.
#pragma once

#include <atomic>
#include <string_view>

#include "bridge/command_table.h"

namespace korvel {

// Main thread. `text` is the JSON text of one command object; anything else
// is ignored. Never raises.
void handleCommand(const CommandContext& context, std::u16string_view text);

}  // namespace korvel
