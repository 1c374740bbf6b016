#include "bridge/command_dispatch.h"

#include <exception>
#include <string>

#include "base/json_reader.h"
#include "bridge/port_commands.h"
#include "engine/trace.h"

namespace korvel {

namespace {

void dispatch(const CommandContext& c, std::u16string_view text) {
  json::ObjectRef object = json::parseObject(text);
  if (!object) return;
  const json::Value& o = *object;
  const std::u16string name = jsonString(o, "cmd");
  const std::int32_t id = truncateToInt32(jsonNumber(o, "id", 0));

  const CommandRow* row = findCommand(name);
  if (row != nullptr && row->main != nullptr) {
    row->main(c, o, id);
    if (row->worker == nullptr) return;
  }
  // The rest is the worker's, a name no command has too (it ignores it).
  Engine& engine = c.engine;
  c.worker.post([&engine, object = std::move(object), name, id] { runPortCommand(engine, object, name, id); });
}

}  // namespace

void handleCommand(const CommandContext& context, std::u16string_view text) {
  try {
    dispatch(context, text);
  } catch (const std::exception&) {
    // Outside input never takes the window down; a command that failed half
    // way keeps what it already changed, like a port command on the worker.
    traceSwallowed("command");
  }
}

}  // namespace korvel
