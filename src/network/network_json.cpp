#include "network/network_json.h"

#include "base/json_text.h"
#include "platform/text.h"

namespace korvel::network {

namespace {

constexpr std::size_t kMostBound = 16;
constexpr std::size_t kMostAllowed = 64;
constexpr std::size_t kMostConnected = 16;

void appendStrings(std::u16string& out, const std::vector<std::u16string>& list) {
  out.push_back(u'[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out.push_back(u',');
    appendJsonString(out, list[i]);
  }
  out.push_back(u']');
}

std::optional<std::uint16_t> portOf(const json::Value& object, std::string_view key) {
  const double n = jsonNumber(object, key, -1);
  if (n < 1 || n > 65534) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

const json::Value* arrayOf(const json::Value& object, std::string_view key) {
  if (!json::hasMember(object, key)) return nullptr;
  const json::Value& v = json::memberValue(object, key);
  return v.is_array() ? &v : nullptr;
}

std::vector<std::u16string> stringsOf(const json::Value& array, std::size_t most) {
  std::vector<std::u16string> out;
  for (const json::Value& v : array) {
    if (out.size() >= most) break;
    if (v.is_string()) out.push_back(utf8ToUtf16(v.get_ref<const std::string&>()));
  }
  return out;
}

}  // namespace

void appendNetworkMembers(std::u16string& out, const NetworkConfig& c) {
  appendAscii(out, R"("on":)");
  appendBool(out, c.on);
  appendAscii(out, R"(,"name":)");
  appendJsonString(out, c.name);
  appendAscii(out, R"(,"port":)");
  appendUint(out, c.port);
  appendAscii(out, R"(,"bind":)");
  appendStrings(out, c.bind);
  appendAscii(out, R"(,"allowLocal":)");
  appendBool(out, c.allowLocal);
  appendAscii(out, R"(,"allow":)");
  appendStrings(out, c.allow);
  appendAscii(out, R"(,"connect":[)");
  for (std::size_t i = 0; i < c.connect.size(); ++i) {
    if (i > 0) out.push_back(u',');
    appendAscii(out, R"({"host":)");
    appendJsonString(out, c.connect[i].host);
    appendAscii(out, R"(,"port":)");
    appendUint(out, c.connect[i].port);
    out.push_back(u'}');
  }
  out.push_back(u']');
}

NetworkConfig readNetworkConfig(const json::Value& o, const NetworkConfig& base) {
  NetworkConfig c = base;
  if (!o.is_object()) return c;
  c.on = jsonBool(o, "on", c.on);
  if (json::hasMember(o, "name") && json::memberValue(o, "name").is_string()) c.name = jsonString(o, "name");
  if (const auto port = portOf(o, "port")) c.port = *port;
  if (const json::Value* list = arrayOf(o, "bind")) c.bind = stringsOf(*list, kMostBound);
  c.allowLocal = jsonBool(o, "allowLocal", c.allowLocal);
  if (const json::Value* list = arrayOf(o, "allow")) c.allow = stringsOf(*list, kMostAllowed);
  if (const json::Value* list = arrayOf(o, "connect")) {
    c.connect.clear();
    for (const json::Value& v : *list) {
      if (c.connect.size() >= kMostConnected) break;
      if (!v.is_object() || !json::hasMember(v, "host") || !json::memberValue(v, "host").is_string()) continue;
      c.connect.push_back({jsonString(v, "host"), portOf(v, "port").value_or(kDefaultControlPort)});
    }
  }
  return c;
}

}  // namespace korvel::network
