// The single entry point for commands, from the page and from the command
// file. Commands about the window, the shell, the settings and the page run
// here at once on the main thread; every other command goes to the engine
// worker as one port command job.
#pragma once

#include <atomic>
#include <string_view>

#include "engine/engine.h"
#include "engine/engine_worker.h"
#include "shell/shell_host.h"

namespace korvel {

// The page has said "ready"; never cleared. Main thread.
extern std::atomic<bool> pageReady;
// Closing the main window ends the program instead of hiding it. Main thread.
extern std::atomic<bool> quitting;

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
