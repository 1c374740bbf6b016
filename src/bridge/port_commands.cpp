/*
 * Runs a command's worker part; a null command, an unknown name or a main-thread-only command does
 * nothing.
 */
#include "bridge/port_commands.h"

#include "bridge/command_table.h"

namespace korvel {

void runPortCommand(Engine& engine, const json::ObjectRef& command, const std::u16string& name, std::int32_t id) {
  if (!command) return;
  const CommandRow* row = findCommand(name);
  if (row != nullptr && row->worker != nullptr) row->worker(engine, *command, id);
}

}  // namespace korvel
