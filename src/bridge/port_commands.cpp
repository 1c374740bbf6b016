#include "bridge/port_commands.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/notices.h"
#include "base/request_flags.h"
#include "network/network_config.h"
#include "network/network_json.h"
#include "network/session.h"
#include "platform/text.h"
#include "settings/loopmidi_import.h"
#include "settings/settings_file.h"
#include "traffic/device_list.h"
#include "traffic/message_path.h"
#include "traffic/watched_inputs.h"

namespace korvel {

namespace {

void importFromLoopMidi(Engine& engine) {
  // Taken once: two loopMIDI names that differ only in case are both tried,
  // and the second one's error from addPort is what the user reads.
  const std::vector<PortConfig> existing = engine.portConfigs();
  int count = 0;
  std::u16string lastError;
  for (const std::u16string& name : loopMidiPortNames()) {
    bool known = false;
    for (const PortConfig& config : existing) {
      if (namesEqual(config.name, name)) {
        known = true;
        break;
      }
    }
    if (known) continue;
    std::u16string err;
    if (engine.addPort(name, err, true, 0) != 0) ++count;
    if (!err.empty()) lastError = std::move(err);
  }
  if (!lastError.empty()) {
    postNotice(u"error", lastError);
  } else {
    std::u16string text = u"Brought over ";
    text += asciiToUtf16(std::to_string(count));
    text += count == 1 ? u" port from loopMIDI." : u" ports from loopMIDI.";
    postNotice(u"ok", text);
  }
  saveRequested = true;
}

void sendTestMessage(Engine& engine, const json::Value& command, std::int32_t id) {
  if (!json::hasMember(command, "words")) return;
  const json::Value& array = json::memberValue(command, "words");
  if (!array.is_array()) return;
  std::uint32_t words[4];
  int count = 0;
  for (std::size_t i = 0; i < array.size() && count < 4; ++i) {
    const json::Value& element = array[i];
    if (!element.is_number()) return;
    words[count++] = static_cast<std::uint32_t>(truncateToInt64(element.get<double>()));
  }
  if (count == 0) return;
  if (!sendWords(engine, id, words, count)) postNotice(u"error", u"That port isn't open.");
}

struct PortNetwork {
  network::NetworkConfig config;
  std::shared_ptr<network::Session> session;
};

std::optional<PortNetwork> portNetwork(Engine& engine, std::int32_t id) {
  const auto port = engine.findPort(id);
  if (!port) return std::nullopt;
  std::lock_guard lock(port->lock);
  return PortNetwork{port->config.network, port->session};
}

void storeNetwork(Engine& engine, std::int32_t id, const network::NetworkConfig& before,
                  const network::NetworkConfig& after) {
  std::u16string err;
  if (!engine.setNetwork(id, after, err) && !err.empty()) postNotice(u"error", err);
  // The page learns the machine's addresses from the hello once a port
  // uses the network.
  if (before == network::NetworkConfig{} && after != network::NetworkConfig{}) postNotice(u"hello", u"");
  saveRequested = true;
}

void connectTo(Engine& engine, const json::Value& o, std::int32_t id) {
  const auto current = portNetwork(engine, id);
  if (!current) return;
  if (!current->config.on) {
    postNotice(u"error", u"Turn the port's network on first.");
    return;
  }
  const std::u16string host = jsonString(o, "host");
  if (!network::parseIpv4(host)) {
    postNotice(u"error", u"\u201C" + host + u"\u201D isn't an IPv4 address such as 192.168.1.20.");
    return;
  }
  const double port = jsonNumber(o, "port", network::kDefaultControlPort);
  if (port < 1 || port > 65534) {
    postNotice(u"error", u"Choose a UDP port from 1 to 65534.");
    return;
  }
  network::NetworkConfig wanted = current->config;
  const network::RemoteSession remote{host, static_cast<std::uint16_t>(port)};
  if (std::find(wanted.connect.begin(), wanted.connect.end(), remote) != wanted.connect.end()) return;
  wanted.connect.push_back(remote);
  storeNetwork(engine, id, current->config, wanted);
}

// By participant (whichever side invited) or by the address connected to.
void disconnectFrom(Engine& engine, const json::Value& o, std::int32_t id) {
  const auto current = portNetwork(engine, id);
  if (!current) return;
  network::NetworkConfig wanted = current->config;
  const double participant = jsonNumber(o, "participant", 0);
  if (participant > 0 && current->session) {
    for (const auto& p : current->session->status().participants) {
      if (p.id != static_cast<std::uint32_t>(participant)) continue;
      if (p.outgoing) {
        std::erase_if(wanted.connect, [&](const network::RemoteSession& r) {
          return network::parseIpv4(r.host) == p.control.address && r.port == p.control.port;
        });
      } else {
        current->session->disconnect(p.id);
      }
    }
  } else {
    const std::u16string host = jsonString(o, "host");
    const double port = jsonNumber(o, "port", network::kDefaultControlPort);
    std::erase_if(wanted.connect, [&](const network::RemoteSession& r) { return r.host == host && r.port == port; });
  }
  if (wanted != current->config) storeNetwork(engine, id, current->config, wanted);
}

}  // namespace

void runPortCommand(Engine& engine, const json::ObjectRef& command, const std::u16string& name, std::int32_t id) {
  if (!command) return;
  const json::Value& o = *command;
  if (name == u"add") {
    std::u16string err;
    const std::int32_t added = engine.addPort(jsonString(o, "name"), err, true, 0);
    if (added == 0 || !err.empty()) postNotice(u"error", err);
    rescanRequested = true;
    saveRequested = true;
  } else if (name == u"import") {
    importFromLoopMidi(engine);
  } else if (name == u"remove") {
    engine.removePort(id);
    saveRequested = true;
  } else if (name == u"rename") {
    std::u16string err;
    if (!engine.renamePort(id, jsonString(o, "name"), err)) postNotice(u"error", err);
    saveRequested = true;
  } else if (name == u"filters") {
    Filters filters;
    filters.clock = jsonBool(o, "clock", false);
    filters.sense = jsonBool(o, "sense", false);
    filters.sysex = jsonBool(o, "sysex", false);
    filters.channels = channelMaskFromNumber(jsonNumber(o, "channels", 65535));
    engine.setFilters(id, filters);
    saveRequested = true;
  } else if (name == u"join") {
    engine.setJoin(id, truncateToInt32(jsonNumber(o, "to", 0)), jsonBool(o, "on", true));
    saveRequested = true;
  } else if (name == u"reopen") {
    engine.reopenPort(id);
    saveRequested = true;
  } else if (name == u"reset") {
    engine.resetStats(id);
    saveRequested = true;
  } else if (name == u"move") {
    engine.movePort(id, truncateToInt32(jsonNumber(o, "index", 0)));
    saveRequested = true;
  } else if (name == u"watch") {
    if (!watchDevice(engine, id, jsonBool(o, "on", true))) {
      postNotice(u"error", u"Couldn't open that device for watching.");
    }
    saveRequested = true;
  } else if (name == u"devices") {
    rescanDevices(engine);
  } else if (name == u"retry") {
    // Started already, with its server gone (JACK), the engine says so
    // rather than that it runs again.
    const bool started = engine.startEngine();
    const EngineState state = engine.state();
    if (started && state.running) {
      postNotice(u"hello", u"");
    } else {
      postNotice(u"error", state.error);
    }
    saveRequested = true;
  } else if (name == u"send") {
    sendTestMessage(engine, o, id);
  } else if (name == u"network") {
    if (const auto current = portNetwork(engine, id)) {
      storeNetwork(engine, id, current->config, network::readNetworkConfig(o, current->config));
    }
  } else if (name == u"connect") {
    connectTo(engine, o, id);
  } else if (name == u"disconnect") {
    disconnectFrom(engine, o, id);
  }
}

}  // namespace korvel
