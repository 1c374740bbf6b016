/*
 * Builds the hello as JSON text by appending to a single string. Keys are literals that bring
 * their own quotes and leading comma, while variable text goes through appendJsonString. The
 * values are fetched one after another, each under its own lock if it has one, so the message as a
 * whole is not a snapshot of a single moment.
 */
#include "bridge/hello_message.h"

#include <algorithm>
#include <vector>

#include "base/json_text.h"
#include "network/network_config.h"
#include "platform/os_name.h"
#include "platform/sockets.h"
#include "portengines/port_engine.h"
#include "portengines/port_engine_table.h"
#include "settings/autostart.h"
#include "settings/loopmidi_import.h"
#include "settings/settings_file.h"

namespace korvel {

namespace {

// The machine's addresses, for the choice of where a network session
// listens and for telling another machine where to find this one; only
// once a port has network settings, so that the hello of everyone else
// stays as it was.
void appendNetAddresses(std::u16string& out, Engine& engine) {
  const std::vector<PortConfig> ports = engine.portConfigs();
  // One port with settings other than the defaults is enough. The whole configuration is compared,
  // not just its `on`, so a port whose network is off but configured still brings the list.
  const bool wanted = std::any_of(ports.begin(), ports.end(),
                                  [](const PortConfig& p) { return p.network != network::NetworkConfig{}; });
  if (!wanted) return;
  out.append(u",\"netAddresses\":[");
  const std::vector<platform::LocalAddress> addresses = platform::sockets().localAddresses();
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) out.push_back(u',');
    out.append(u"{\"name\":");
    appendJsonString(out, addresses[i].name);
    out.append(u",\"address\":");
    appendJsonString(out, network::formatIpv4(addresses[i].address));
    out.push_back(u'}');
  }
  out.push_back(u']');
}

}  // namespace

std::u16string buildHello(Engine& engine) {
  std::u16string out;
  out.reserve(512);
  // Taken once, so that "running" and "error" describe the same moment.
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
  // The stored state is JSON already and goes in unquoted. When there is none, an empty object
  // takes its place, since a key without a value would make the whole message invalid.
  out.append(ui.empty() ? std::u16string_view(u"{}") : std::u16string_view(ui));
  out.append(u",\"loopMidi\":{\"running\":");
  appendBool(out, loopMidiRunning());
  out.append(u",\"ports\":[");
  const std::vector<std::u16string> names = loopMidiPortNames();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.push_back(u',');
    appendJsonString(out, names[i]);
  }
  out.append(u"]}");
  // Adds its own leading comma or nothing at all, so it has to follow a finished member.
  appendNetAddresses(out, engine);
  out.append(u",\"version\":\"1.0.0\"");
  // Which system the page is served on, and which port engine serves.
  out.append(u",\"platform\":");
  appendJsonString(out, platform::kOsName);
  const PortEngineRow* row = portEngineRow(currentPortEngine());
  out.append(u",\"engine\":");
  // Without a row for the current port engine the key is still written, with an empty text.
  appendJsonString(out, row != nullptr ? row->displayName : std::u16string_view());
  out.push_back(u'}');
  return out;
}

}  // namespace korvel
