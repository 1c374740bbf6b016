// The single entry point for commands, from the page and from the command
// file. Commands about the window, the shell, the settings and the page run
// here at once on the main thread; every other command goes to the engine
// worker as one port command job.
#pragma once

#include <atomic>
#include <string_view>

#include "bridge/shell_host.h"
#include "engine/engine.h"
#include "engine/engine_worker.h"

namespace korvel {

// What a command can reach.
struct CommandContext {
  Engine& engine;
  EngineWorker& worker;
  ShellHost& host;
};

// Main thread. `text` is the JSON text of one command object; anything else
// is ignored. Never raises.
void handleCommand(const CommandContext& context, std::u16string_view text);

}  // namespace korvel
