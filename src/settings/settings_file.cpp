#include "settings/settings_file.h"

#include <mutex>
#include <utility>
#include <vector>

#include "base/json_reader.h"
#include "base/json_text.h"
#include "base/request_flags.h"
#include "base/text_files.h"
#include "network/network_json.h"
#include "platform/files.h"
#include "platform/text.h"

namespace korvel {

std::atomic<bool> closeToTray{kCloseToTrayDefault};
std::atomic<bool> trayHintShown{false};

namespace {

struct UiState {
  std::mutex lock;
  std::u16string text = u"{}";
};

UiState& uiState() {
  static UiState state;
  return state;
}

// The settings file that the load found but could not parse or read. It is
// the user's own text, perhaps mistyped by hand, perhaps only held open by a
// scanner or a sync tool while the session started: before the first save
// replaces it, a copy is kept beside it.
struct Unparsable {
  std::mutex lock;
  std::u16string path;
};

Unparsable& unparsable() {
  static Unparsable state;
  return state;
}

void rememberUnparsable(std::u16string path) {
  std::lock_guard lock(unparsable().lock);
  unparsable().path = std::move(path);
}

// Copies the file byte for byte to path + ".bad", replacing an older copy.
// False when the file is there and could not be kept.
bool keepUnparsable(const std::u16string& path) {
  platform::FileSystem& fs = platform::files();
  const auto bytes = fs.readAll(path);
  if (!bytes) return !fs.exists(path);
  return fs.replaceDurable(path + u".bad", *bytes);
}

const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A member of the wrong kind is skipped as a whole, like a missing one.
const json::Value* objectMember(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  return v != nullptr && v->is_object() ? v : nullptr;
}

const json::Value* arrayMember(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  return v != nullptr && v->is_array() ? v : nullptr;
}

Filters readFilters(const json::Value& object) {
  Filters f;
  f.clock = jsonBool(object, "clock", false);
  f.sense = jsonBool(object, "sense", false);
  f.sysex = jsonBool(object, "sysex", false);
  f.channels = channelMaskFromNumber(jsonNumber(object, "channels", 65535));
  return f;
}

struct StoredJoins {
  std::int32_t portId;
  std::vector<std::int32_t> joinIds;
};

}  // namespace

std::u16string getUiState() {
  std::lock_guard lock(uiState().lock);
  return uiState().text;
}

void setUiState(std::u16string state) {
  std::lock_guard lock(uiState().lock);
  uiState().text = std::move(state);
}

std::u16string buildSettingsText(const std::vector<PortConfig>& ports, const EngineSettings& settings,
                                 bool closeToTrayValue, bool trayHintShownValue, std::u16string_view ui,
                                 const std::vector<std::u16string>& watchedInputs) {
  std::u16string out;
  std::size_t estimate = 160 + ui.size();
  for (const auto& p : ports) estimate += 128 + p.name.size() + 12 * p.joins.size();
  out.reserve(estimate);

  appendAscii(out, R"({"version":1,"ports":[)");
  bool first = true;
  for (const auto& p : ports) {
    if (!first) out += u',';
    first = false;
    appendAscii(out, R"({"id":)");
    appendInt(out, p.id);
    appendAscii(out, R"(,"name":)");
    appendJsonString(out, p.name);
    appendAscii(out, R"(,"enabled":)");
    appendBool(out, p.enabled);
    appendAscii(out, R"(,"filters":{"clock":)");
    appendBool(out, p.filters.clock);
    appendAscii(out, R"(,"sense":)");
    appendBool(out, p.filters.sense);
    appendAscii(out, R"(,"sysex":)");
    appendBool(out, p.filters.sysex);
    appendAscii(out, R"(,"channels":)");
    appendUint(out, p.filters.channels);
    appendAscii(out, R"(})");
    appendAscii(out, R"(,"joins":[)");
    for (std::size_t i = 0; i < p.joins.size(); ++i) {
      if (i != 0) out += u',';
      appendInt(out, p.joins[i]);
    }
    appendAscii(out, R"(])");
    // Only when set: a port that never used the network is stored as before.
    if (p.network != network::NetworkConfig{}) {
      appendAscii(out, R"(,"network":{)");
      network::appendNetworkMembers(out, p.network);
      out += u'}';
    }
    appendAscii(out, R"(})");
  }
  appendAscii(out, R"(],"guard":{"enabled":)");
  appendBool(out, settings.guardEnabled);
  appendAscii(out, R"(,"maxRate":)");
  appendInt(out, settings.maxRate);
  appendAscii(out, R"(,"autoReopen":)");
  appendBool(out, settings.autoReopen);
  appendAscii(out, R"(})");
  appendAscii(out, R"(,"closeToTray":)");
  appendBool(out, closeToTrayValue);
  appendAscii(out, R"(,"trayHintShown":)");
  appendBool(out, trayHintShownValue);
  appendAscii(out, R"(,"ui":)");
  if (ui.empty()) {
    appendAscii(out, "{}");
  } else {
    out.append(ui);
  }
  if (!watchedInputs.empty()) {
    appendAscii(out, R"(,"watched":[)");
    for (std::size_t i = 0; i < watchedInputs.size(); ++i) {
      if (i != 0) out += u',';
      appendJsonString(out, watchedInputs[i]);
    }
    out += u']';
  }
  appendAscii(out, R"(})");
  return out;
}

void loadSettings(Engine& engine, const std::u16string& homeDir) {
  const std::u16string path = settingsPath(homeDir);
  rememberUnparsable({});
  const std::u16string text = readUtf8File(path);
  if (text.empty()) {
    // Empty text also stands for a file that is there but could not be read;
    // that one still holds the user's ports.
    platform::FileSystem& fs = platform::files();
    if (fs.exists(path) && !fs.readAll(path)) rememberUnparsable(path);
    return;
  }
  const json::ObjectRef parsed = json::parseObject(text);
  if (!parsed) {
    rememberUnparsable(path);
    return;
  }
  const json::Value& root = *parsed;

  if (const json::Value* guard = objectMember(root, "guard")) {
    const EngineSettings defaults;
    EngineSettings s;
    s.guardEnabled = jsonBool(*guard, "enabled", defaults.guardEnabled);
    s.maxRate = truncateToInt32(jsonNumber(*guard, "maxRate", defaults.maxRate));
    s.autoReopen = jsonBool(*guard, "autoReopen", defaults.autoReopen);
    engine.putSettings(s);
  }

  closeToTray.store(jsonBool(root, "closeToTray", kCloseToTrayDefault));
  trayHintShown.store(jsonBool(root, "trayHintShown", false));

  if (const json::Value* ui = member(root, "ui")) setUiState(json::stringify(*ui));

  if (const json::Value* watched = arrayMember(root, "watched")) {
    std::vector<std::u16string> names;
    for (const json::Value& name : *watched) {
      if (name.is_string()) names.push_back(utf8ToUtf16(name.get_ref<const std::string&>()));
    }
    engine.setWatchedInputNames(std::move(names));
  }

  std::vector<StoredJoins> joins;
  if (const json::Value* ports = arrayMember(root, "ports")) {
    for (const json::Value& element : *ports) {
      if (!element.is_object()) continue;
      const std::int32_t id = truncateToInt32(jsonNumber(element, "id", 0));
      const bool enabled = jsonBool(element, "enabled", true);
      std::u16string error;  // not shown during the load
      const std::int32_t newId = engine.addPort(jsonString(element, "name"), error, enabled, id);
      if (newId == 0) continue;
      if (const json::Value* filters = objectMember(element, "filters"))
        engine.setFilters(newId, readFilters(*filters));
      if (const json::Value* net = objectMember(element, "network")) {
        std::u16string ignored;  // a session that cannot listen says so in the page
        engine.setNetwork(newId, network::readNetworkConfig(*net, {}), ignored, true);
      }
      if (const json::Value* list = arrayMember(element, "joins")) {
        StoredJoins stored{newId, {}};
        for (const json::Value& joinId : *list) {
          if (joinId.is_number()) stored.joinIds.push_back(truncateToInt32(joinId.get<double>()));
        }
        joins.push_back(std::move(stored));
      }
    }
  }
  // Only now do all ports exist, so a port may join one listed after it.
  for (const auto& stored : joins) {
    for (std::int32_t joinId : stored.joinIds) engine.setJoin(stored.portId, joinId, true);
  }
}

bool saveSettings(Engine& engine, const std::u16string& homeDir) {
  if (!settingsLoaded.load()) return true;
  const std::u16string text = buildSettingsText(engine.portConfigs(), engine.getSettings(), closeToTray.load(),
                                                trayHintShown.load(), getUiState(), engine.watchedInputNames());
  const std::u16string path = settingsPath(homeDir);
  bool keepFirst = false;
  {
    std::lock_guard lock(unparsable().lock);
    keepFirst = !unparsable().path.empty() && unparsable().path == path;
  }
  if (keepFirst) {
    // Without a kept copy the file is not replaced; the next save tries again.
    if (!keepUnparsable(path)) return false;
    rememberUnparsable({});
  }
  return writeFileAtomic(path, text);
}

}  // namespace korvel
