// The commands of the page that act on ports and devices, run on the engine
// worker one at a time: the worker's part of each command's row in
// command_table.h.
#pragma once

#include <cstdint>
#include <string>

#include "base/json_reader.h"
#include "engine/engine.h"

namespace korvel {

void runPortCommand(Engine& engine, const json::ObjectRef& command, const std::u16string& name, std::int32_t id);

}  // namespace korvel
