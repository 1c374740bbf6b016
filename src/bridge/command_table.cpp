/*
 * Holds the code behind the commands and the table that ties each command name to it. A handler
 * reads its arguments from the parsed JSON object and reports trouble as a notice, since it has no
 * return value. Main-thread handlers reach the engine, the worker and the host through the
 * context, while worker handlers get the engine alone. Changes meant to last raise saveRequested
 * instead of writing a file here, and the network handlers share one path, from portNetwork's copy
 * of the settings through an edit to storeNetwork.
 */
#include "bridge/command_table.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/notices.h"
#include "base/request_flags.h"
#include "base/text_files.h"
#include "bridge/hello_message.h"
#include "network/network_config.h"
#include "network/network_json.h"
#include "network/session.h"
#include "platform/shellexec.h"
#include "platform/text.h"
#include "portengines/port_engine_table.h"
#include "settings/loopmidi_import.h"
#include "settings/settings_file.h"
#include "traffic/device_list.h"
#include "traffic/message_path.h"
#include "traffic/watched_inputs.h"

namespace korvel {

namespace {

using K = MemberKind;

constexpr std::u16string_view kDefaultExportName = u"Korvel monitor.txt";
constexpr std::size_t kFileNameUnits = 259;

// Without a page the hello is dropped, not queued, because the host allows posting only while the
// page exists. The page gets its first one by sending "ready".
void postHello(const CommandContext& c) {
  if (c.host.pageExists()) c.host.postToPage(buildHello(c.engine));
}

// --- On the main thread ---

void ready(const CommandContext& c, const json::Value&, std::int32_t) {
  pageReady = true;
  rescanRequested = true;
  postHello(c);
}

void ui(const CommandContext&, const json::Value& o, std::int32_t) {
  // The state is kept as JSON text whatever its shape. It has to stay valid JSON, because
  // buildHello inserts the stored text into its message without quoting it.
  if (json::hasMember(o, "state")) setUiState(json::stringify(json::memberValue(o, "state")));
  saveRequested = true;
}

void settings(const CommandContext& c, const json::Value& o, std::int32_t) {
  // Starting from the current settings makes an absent member mean "leave as it is". With
  // {"maxRate":50} alone, guard and autoReopen keep their values, and putSettings raises the 50 to
  // 200.
  EngineSettings s = c.engine.getSettings();
  s.guardEnabled = jsonBool(o, "guard", s.guardEnabled);
  s.maxRate = truncateToInt32(jsonNumber(o, "maxRate", s.maxRate));
  s.autoReopen = jsonBool(o, "autoReopen", s.autoReopen);
  c.engine.putSettings(s);
  if (json::hasMember(o, "autostart")) {
    // Autostart is no part of EngineSettings: the host writes or removes the entry. Only a real
    // true or false acts, so a member of another type leaves the entry alone.
    const json::Value& autostart = json::memberValue(o, "autostart");
    if (autostart.is_boolean()) c.host.setAutostart(autostart.get<bool>());
  }
  closeToTray = jsonBool(o, "closeToTray", closeToTray.load());
  saveRequested = true;
  // Sent last, so that the page shows what was stored, such as a clamped maxRate, and not what it
  // asked for.
  postHello(c);
}

void open(const CommandContext&, const json::Value& o, std::int32_t) {
  const std::u16string url = jsonString(o, "url");
  if (url.size() >= 8 && url.starts_with(u"https://")) (void)platform::shell().open(url);
}

void midiSettings(const CommandContext&, const json::Value&, std::int32_t) {
  (void)platform::shell().open(u"ms-settings:");
}

void exportMonitor(const CommandContext& c, const json::Value& o, std::int32_t) {
  const std::u16string text = jsonString(o, "text");
  std::u16string name = jsonString(o, "name");
  if (name.empty()) name = kDefaultExportName;
  // A longer name is cut from its end, so a name of 300 units loses its last 41, the extension
  // among them.
  if (name.size() > kFileNameUnits) name.resize(kFileNameUnits);

  platform::SaveDialogRequest request;
  request.owner = c.host.ownerWindow();
  request.fileName = std::move(name);
  request.filters = {{u"Text", u"*.txt"}, {u"CSV", u"*.csv"}, {u"All files", u"*.*"}};
  request.defaultExtension = u"txt";
  request.flags = platform::kOfnPathMustExist | platform::kOfnOverwritePrompt;
  const std::optional<std::u16string> path = platform::shell().saveAs(request);
  // No path back from the dialog ends the command quietly, with neither an ok nor an error notice.
  if (!path) return;
  if (writeFileAtomic(*path, text)) {
    postNotice(u"ok", u"Saved the monitor to " + *path);
  } else {
    postNotice(u"error", u"Couldn't save the file.");
  }
}

// The wanted state is set at once on this thread, and the blocking part follows as a worker job.
// The job captures the engine and the id, never the context, which may be gone by the time the job
// runs. This command posts its job itself, so its table row has no worker part.
void enable(const CommandContext& c, const json::Value& o, std::int32_t id) {
  c.engine.setEnabled(id, jsonBool(o, "on", true));
  saveRequested = true;
  Engine& engine = c.engine;
  c.worker.post([&engine, id] { engine.applyEnabled(id); });
}

void restartService(const CommandContext& c, const json::Value&, std::int32_t) {
  (void)restartPortEngineService(c.engine.reopenPending, c.host.ownerWindow());
}

void quit(const CommandContext& c, const json::Value&, std::int32_t) {
  // Set before the window goes, so that code run by its destruction already sees it.
  quitting = true;
  c.host.destroyMainWindow();
}

// The port is wanted open again, and its error text goes, before the
// worker's reopen runs.
void wantOpen(const CommandContext& c, const json::Value&, std::int32_t id) { c.engine.setEnabled(id, true); }

// --- On the engine worker ---

void add(Engine& engine, const json::Value& o, std::int32_t) {
  std::u16string err;
  const std::int32_t added = engine.addPort(jsonString(o, "name"), err, true, 0);
  // An id of 0 means that no port was added. A text that comes with a real id is reported too, so
  // a port can be in the table and still bring an error notice.
  if (added == 0 || !err.empty()) postNotice(u"error", err);
  rescanRequested = true;
  saveRequested = true;
}

void importFromLoopMidi(Engine& engine, const json::Value&, std::int32_t) {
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
    // Ports Korvel already has are passed over in silence and count neither as brought over nor as
    // errors, so the import can be repeated.
    if (known) continue;
    std::u16string err;
    if (engine.addPort(name, err, true, 0) != 0) ++count;
    // Only the last error is kept, and it takes the place of the success text. If one name is
    // added and a later one fails, the user reads the failure although count is 1 and the new port
    // stays.
    if (!err.empty()) lastError = std::move(err);
  }
  if (!lastError.empty()) {
    postNotice(u"error", lastError);
  } else {
    std::u16string text = u"Brought over ";
    text += asciiToUtf16(std::to_string(count));
    // Only exactly 1 takes the singular; with nothing new the notice reads "Brought over 0 ports
    // from loopMIDI."
    text += count == 1 ? u" port from loopMIDI." : u" ports from loopMIDI.";
    postNotice(u"ok", text);
  }
  saveRequested = true;
}

void remove(Engine& engine, const json::Value&, std::int32_t id) {
  engine.removePort(id);
  saveRequested = true;
}

void rename(Engine& engine, const json::Value& o, std::int32_t id) {
  std::u16string err;
  if (!engine.renamePort(id, jsonString(o, "name"), err)) postNotice(u"error", err);
  saveRequested = true;
}

void filters(Engine& engine, const json::Value& o, std::int32_t id) {
  // Unlike settings, an absent member falls back to the default and not to the port's present
  // value, so the command replaces the whole set. {"clock":true} drops clock, lets sense and sysex
  // pass again and opens all 16 channels (0xFFFF).
  const Filters none;
  Filters f;
  f.clock = jsonBool(o, "clock", none.clock);
  f.sense = jsonBool(o, "sense", none.sense);
  f.sysex = jsonBool(o, "sysex", none.sysex);
  f.channels = channelMaskFromNumber(jsonNumber(o, "channels", none.channels));
  engine.setFilters(id, f);
  saveRequested = true;
}

void join(Engine& engine, const json::Value& o, std::int32_t id) {
  engine.setJoin(id, truncateToInt32(jsonNumber(o, "to", 0)), jsonBool(o, "on", true));
  saveRequested = true;
}

void reopen(Engine& engine, const json::Value&, std::int32_t id) {
  engine.reopenPort(id);
  saveRequested = true;
}

void reset(Engine& engine, const json::Value&, std::int32_t id) {
  engine.resetStats(id);
  saveRequested = true;
}

void move(Engine& engine, const json::Value& o, std::int32_t id) {
  engine.movePort(id, truncateToInt32(jsonNumber(o, "index", 0)));
  saveRequested = true;
}

void watch(Engine& engine, const json::Value& o, std::int32_t id) {
  if (!watchDevice(engine, id, jsonBool(o, "on", true))) {
    postNotice(u"error", u"Couldn't open that device for watching.");
  }
  saveRequested = true;
}

void devices(Engine& engine, const json::Value&, std::int32_t) { rescanDevices(engine); }

void retry(Engine& engine, const json::Value&, std::int32_t) {
  // Started already, with its server gone (JACK), the engine says so
  // rather than that it runs again.
  const bool started = engine.startEngine();
  const EngineState state = engine.state();
  if (started && state.running) {
    // The hello is built on the main thread, so the worker asks for one through a notice of this
    // kind, with no text.
    postNotice(u"hello", u"");
  } else {
    postNotice(u"error", state.error);
  }
  saveRequested = true;
}

// Takes one to four words and ignores what follows the fourth. A value that is not a number among
// those read cancels the whole send: [1,2,"x"] sends nothing, while [1,2,3,4,"x"] sends four
// words, because the loop ends before it reaches the text.
void send(Engine& engine, const json::Value& o, std::int32_t id) {
  if (!json::hasMember(o, "words")) return;
  const json::Value& array = json::memberValue(o, "words");
  if (!array.is_array()) return;
  std::uint32_t words[4];
  int count = 0;
  for (std::size_t i = 0; i < array.size() && count < 4; ++i) {
    const json::Value& element = array[i];
    if (!element.is_number()) return;
    // Goes through 64 bits because a word may use all 32: 4294967295 does not fit a signed 32-bit
    // integer but arrives here as 0xFFFFFFFF.
    words[count++] = static_cast<std::uint32_t>(truncateToInt64(element.get<double>()));
  }
  if (count == 0) return;
  if (!sendWords(engine, id, words, count)) postNotice(u"error", u"That port isn't open.");
}

// A port's network settings and session as they were at one moment. The settings are a copy, and
// the shared pointer keeps the session object alive after the port's lock is released.
struct PortNetwork {
  network::NetworkConfig config;
  std::shared_ptr<network::Session> session;
};

// Empty when no port has the id. findPort has let go of tableLock before the port's lock is taken,
// which keeps the rule that these two are never held together. The result is built before the
// guard releases the lock.
std::optional<PortNetwork> portNetwork(Engine& engine, std::int32_t id) {
  const auto port = engine.findPort(id);
  if (!port) return std::nullopt;
  std::lock_guard lock(port->lock);
  return PortNetwork{port->config.network, port->session};
}

// The result of setNetwork alone cannot tell refused settings from stored ones whose session
// failed, so the port is read back and compared with `after`. If the session cannot listen, the
// user gets the error and the settings are still saved. `before` must come from the caller, as the
// port no longer has it by then.
void storeNetwork(Engine& engine, std::int32_t id, const network::NetworkConfig& before,
                  const network::NetworkConfig& after) {
  std::u16string err;
  if (!engine.setNetwork(id, after, err) && !err.empty()) postNotice(u"error", err);
  // Settings refused are not stored: nothing to save, nothing new to tell.
  // (Settings stored whose session could not start are kept and saved.)
  const auto stored = portNetwork(engine, id);
  if (!stored || stored->config != after) return;
  // The page learns the machine's addresses from the hello once a port
  // uses the network.
  if (before == network::NetworkConfig{} && after != network::NetworkConfig{}) postNotice(u"hello", u"");
  saveRequested = true;
}

// The same remote session, however its address is written ("10.0.0.02" is
// "10.0.0.2").
bool sameRemote(const network::RemoteSession& r, const std::u16string& host, double port) {
  // Two texts that are both no address compare equal here, so a caller must first check that
  // `host` parses, as both callers do.
  return r.port == port && network::parseIpv4(r.host) == network::parseIpv4(host);
}

void setNetwork(Engine& engine, const json::Value& o, std::int32_t id) {
  if (const auto current = portNetwork(engine, id)) {
    storeNetwork(engine, id, current->config, network::readNetworkConfig(o, current->config));
  }
}

// Adds one address to the port's connect list and stores the whole configuration. The checks run
// from the port to the address to the UDP port, and the first that fails decides the notice; an id
// without a port gets none.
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
  // Must come before the cast to 16 bits below, since converting a double outside that type's
  // range is undefined. 70000 ends here with a notice.
  if (port < 1 || port > 65534) {
    postNotice(u"error", u"Choose a UDP port from 1 to 65534.");
    return;
  }
  network::NetworkConfig wanted = current->config;
  // An address already in the list ends the command quietly: nothing is stored and the session is
  // left alone.
  if (std::ranges::any_of(wanted.connect, [&](const network::RemoteSession& r) { return sameRemote(r, host, port); })) {
    return;
  }
  wanted.connect.push_back(network::RemoteSession{host, static_cast<std::uint16_t>(port)});
  storeNetwork(engine, id, current->config, wanted);
}

// By participant (whichever side invited) or by the address connected to.
void disconnectFrom(Engine& engine, const json::Value& o, std::int32_t id) {
  const auto current = portNetwork(engine, id);
  if (!current) return;
  network::NetworkConfig wanted = current->config;
  const double participant = jsonNumber(o, "participant", 0);
  // A participant id counts only while a session runs. Without one, the command falls through to
  // the host and port, even if it carried an id.
  if (participant > 0 && current->session) {
    for (const auto& p : current->session->status().participants) {
      if (p.id != static_cast<std::uint32_t>(participant)) continue;
      if (p.outgoing) {
        // A participant this side connected to goes by way of the settings: its address leaves the
        // list, and storing that brings the session in line. For one that connected from outside,
        // the list stays as it is and the session is told directly.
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
    // Without this test, a missing or malformed host would match each stored entry that does not
    // parse either and has the same port.
    if (network::parseIpv4(host)) {
      std::erase_if(wanted.connect, [&](const network::RemoteSession& r) { return sameRemote(r, host, port); });
    }
  }
  // When no entry was removed there is nothing to store, so neither the session nor the settings
  // file is touched.
  if (wanted != current->config) storeNetwork(engine, id, current->config, wanted);
}

// The rows hold spans, which do not own their elements, so these arrays must live as long as the
// table does.
constexpr CommandMember kState[] = {{"state", K::Value}};
constexpr CommandMember kSettings[] = {{"guard", K::Bool},
                                       {"maxRate", K::Number},
                                       {"autoReopen", K::Bool},
                                       {"autostart", K::Bool},
                                       {"closeToTray", K::Bool}};
constexpr CommandMember kUrl[] = {{"url", K::String}};
constexpr CommandMember kExport[] = {{"text", K::String}, {"name", K::String}};
constexpr CommandMember kId[] = {{"id", K::Number}};
constexpr CommandMember kIdOn[] = {{"id", K::Number}, {"on", K::Bool}};
constexpr CommandMember kName[] = {{"name", K::String}};
constexpr CommandMember kIdName[] = {{"id", K::Number}, {"name", K::String}};
constexpr CommandMember kFilters[] = {
    {"id", K::Number}, {"clock", K::Bool}, {"sense", K::Bool}, {"sysex", K::Bool}, {"channels", K::Number}};
constexpr CommandMember kJoin[] = {{"id", K::Number}, {"to", K::Number}, {"on", K::Bool}};
constexpr CommandMember kMove[] = {{"id", K::Number}, {"index", K::Number}};
constexpr CommandMember kSend[] = {{"id", K::Number}, {"words", K::Numbers}};
constexpr CommandMember kNetwork[] = {{"id", K::Number},   {"on", K::Bool},      {"name", K::String},
                                      {"port", K::Number}, {"bind", K::Value},   {"allowLocal", K::Bool},
                                      {"allow", K::Value}, {"connect", K::Value}};
constexpr CommandMember kConnect[] = {{"id", K::Number}, {"host", K::String}, {"port", K::Number}};
constexpr CommandMember kDisconnect[] = {
    {"id", K::Number}, {"participant", K::Number}, {"host", K::String}, {"port", K::Number}};

// A part left out of a row stays null, which is how callers learn where a command runs. Only
// "reopen" has both: its main part marks the port as wanted, then its worker part reopens it. A
// name must appear once, because findCommand returns the first match.
const CommandRow kCommands[] = {
    {.name = u"ready", .main = &ready},
    {.name = u"ui", .members = kState, .main = &ui},
    {.name = u"settings", .members = kSettings, .main = &settings},
    {.name = u"open", .members = kUrl, .main = &open},
    {.name = u"midiSettings", .main = &midiSettings},
    {.name = u"export", .members = kExport, .main = &exportMonitor},
    {.name = u"enable", .members = kIdOn, .main = &enable},
    {.name = u"restartService", .main = &restartService},
    {.name = u"quit", .main = &quit},
    {.name = u"reopen", .members = kId, .main = &wantOpen, .worker = &reopen},
    {.name = u"add", .members = kName, .worker = &add},
    {.name = u"import", .worker = &importFromLoopMidi},
    {.name = u"remove", .members = kId, .worker = &remove},
    {.name = u"rename", .members = kIdName, .worker = &rename},
    {.name = u"filters", .members = kFilters, .worker = &filters},
    {.name = u"join", .members = kJoin, .worker = &join},
    {.name = u"reset", .members = kId, .worker = &reset},
    {.name = u"move", .members = kMove, .worker = &move},
    {.name = u"watch", .members = kIdOn, .worker = &watch},
    {.name = u"devices", .worker = &devices},
    {.name = u"retry", .worker = &retry},
    {.name = u"send", .members = kSend, .worker = &send},
    {.name = u"network", .members = kNetwork, .worker = &setNetwork},
    {.name = u"connect", .members = kConnect, .worker = &connectTo},
    {.name = u"disconnect", .members = kDisconnect, .worker = &disconnectFrom},
};

}  // namespace

const CommandMember* CommandRow::member(std::string_view key) const {
  for (const CommandMember& m : members) {
    if (m.key == key) return &m;
  }
  return nullptr;
}

std::span<const CommandRow> commandTable() { return kCommands; }

// The pointer leads into the constant table and stays valid while the program runs.
const CommandRow* findCommand(std::u16string_view name) {
  for (const CommandRow& row : kCommands) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace korvel
