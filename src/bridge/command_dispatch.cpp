#include "bridge/command_dispatch.h"

#include <exception>
#include <optional>
#include <string>

#include "base/json_reader.h"
#include "base/notices.h"
#include "base/request_flags.h"
#include "base/text_files.h"
#include "bridge/hello_message.h"
#include "bridge/port_commands.h"
#include "engine/trace.h"
#include "platform/shellexec.h"
#include "portengines/port_engine_table.h"
#include "settings/settings_file.h"
#include "traffic/device_list.h"

namespace korvel {

namespace {

constexpr std::u16string_view kDefaultExportName = u"Korvel monitor.txt";
constexpr std::size_t kFileNameUnits = 259;

void postHello(const CommandContext& c) {
  if (c.host.pageExists()) c.host.postToPage(buildHello(c.engine));
}

void applySettingsCommand(const CommandContext& c, const json::Value& object) {
  EngineSettings s = c.engine.getSettings();
  s.guardEnabled = jsonBool(object, "guard", s.guardEnabled);
  s.maxRate = truncateToInt32(jsonNumber(object, "maxRate", s.maxRate));
  s.autoReopen = jsonBool(object, "autoReopen", s.autoReopen);
  c.engine.putSettings(s);
  if (json::hasMember(object, "autostart")) {
    const json::Value& autostart = json::memberValue(object, "autostart");
    if (autostart.is_boolean()) c.host.setAutostart(autostart.get<bool>());
  }
  closeToTray = jsonBool(object, "closeToTray", closeToTray.load());
  saveRequested = true;
  postHello(c);
}

void exportMonitor(const CommandContext& c, const json::Value& object) {
  const std::u16string text = jsonString(object, "text");
  std::u16string name = jsonString(object, "name");
  if (name.empty()) name = kDefaultExportName;
  if (name.size() > kFileNameUnits) name.resize(kFileNameUnits);

  platform::SaveDialogRequest request;
  request.owner = c.host.ownerWindow();
  request.fileName = std::move(name);
  request.filters = {{u"Text", u"*.txt"}, {u"CSV", u"*.csv"}, {u"All files", u"*.*"}};
  request.defaultExtension = u"txt";
  request.flags = platform::kOfnPathMustExist | platform::kOfnOverwritePrompt;
  const std::optional<std::u16string> path = platform::shell().saveAs(request);
  if (!path) return;
  if (writeFileAtomic(*path, text)) {
    postNotice(u"ok", u"Saved the monitor to " + *path);
  } else {
    postNotice(u"error", u"Couldn't save the file.");
  }
}

void dispatch(const CommandContext& c, std::u16string_view text) {
  json::ObjectRef object = json::parseObject(text);
  if (!object) return;
  const json::Value& o = *object;
  const std::u16string name = jsonString(o, "cmd");
  const std::int32_t id = truncateToInt32(jsonNumber(o, "id", 0));

  if (name == u"ready") {
    pageReady = true;
    rescanRequested = true;
    postHello(c);
    return;
  }
  if (name == u"ui") {
    if (json::hasMember(o, "state")) setUiState(json::stringify(json::memberValue(o, "state")));
    saveRequested = true;
    return;
  }
  if (name == u"settings") {
    applySettingsCommand(c, o);
    return;
  }
  if (name == u"open") {
    const std::u16string url = jsonString(o, "url");
    if (url.size() >= 8 && url.starts_with(u"https://")) (void)platform::shell().open(url);
    return;
  }
  if (name == u"midiSettings") {
    (void)platform::shell().open(u"ms-settings:");
    return;
  }
  if (name == u"export") {
    exportMonitor(c, o);
    return;
  }
  if (name == u"enable") {
    c.engine.setEnabled(id, jsonBool(o, "on", true));
    saveRequested = true;
    Engine& engine = c.engine;
    c.worker.post([&engine, id] { engine.applyEnabled(id); });
    return;
  }
  if (name == u"restartService") {
    (void)restartPortEngineService(c.engine.reopenPending, c.host.ownerWindow());
    return;
  }
  if (name == u"quit") {
    quitting = true;
    c.host.destroyMainWindow();
    return;
  }
  if (name == u"reopen") c.engine.setEnabled(id, true);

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
