#include "bridge/hello_message.h"

#include <vector>

#include "base/json_text.h"
#include "platform/os_name.h"
#include "portengines/port_engine.h"
#include "portengines/port_engine_table.h"
#include "settings/autostart.h"
#include "settings/loopmidi_import.h"
#include "settings/settings_file.h"

namespace korvel {

std::u16string buildHello(Engine& engine) {
  std::u16string out;
  out.reserve(512);
  const EngineState state = engine.state();
  out.append(u"{\"type\":\"hello\",\"running\":");
  appendBool(out, state.running);
  out.append(u",\"error\":");
  appendJsonString(out, state.error);
  out.append(u",\"sdkUrl\":");
  appendJsonString(out, engine.getSdkUrl());
  out.append(u",\"sdkLabel\":");
  appendJsonString(out, engine.getSdkLabel());
  const EngineSettings settings = engine.getSettings();
  out.append(u",\"guard\":{\"enabled\":");
  appendBool(out, settings.guardEnabled);
  out.append(u",\"maxRate\":");
  appendInt(out, settings.maxRate);
  out.append(u",\"autoReopen\":");
  appendBool(out, settings.autoReopen);
  out.append(u"},\"autostart\":");
  appendBool(out, isAutostartOn());
  out.append(u",\"closeToTray\":");
  appendBool(out, closeToTray.load());
  out.append(u",\"ui\":");
  const std::u16string ui = getUiState();
  out.append(ui.empty() ? std::u16string_view(u"{}") : std::u16string_view(ui));
  out.append(u",\"loopMidi\":{\"running\":");
  appendBool(out, loopMidiRunning());
  out.append(u",\"ports\":[");
  const std::vector<std::u16string> names = loopMidiPortNames();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.push_back(u',');
    appendJsonString(out, names[i]);
  }
  out.append(u"]},\"version\":\"1.0.0\"");
  // Which system the page is served on, and which port engine serves.
  out.append(u",\"platform\":");
  appendJsonString(out, platform::kOsName);
  const PortEngineRow* row = portEngineRow(currentPortEngine());
  out.append(u",\"engine\":");
  appendJsonString(out, row != nullptr ? row->displayName : std::u16string_view());
  out.push_back(u'}');
  return out;
}

}  // namespace korvel
