#include "shell/control_commands.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json_reader.h"
#include "base/json_text.h"
#include "platform/text.h"

namespace korvel {

namespace {

std::optional<long long> parseInteger(const std::string& word) {
  long long v = 0;
  int base = 10;
  std::string_view digits(word);
  bool negative = false;
  if (!digits.empty() && digits[0] == '-') {
    negative = true;
    digits.remove_prefix(1);
  }
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  if (digits.empty()) return std::nullopt;
  auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) return std::nullopt;
  return negative ? -v : v;
}

std::optional<bool> parseSwitch(const std::string& word) {
  if (word == "on" || word == "true" || word == "yes") return true;
  if (word == "off" || word == "false" || word == "no") return false;
  return std::nullopt;
}

ControlRequest refusal(std::string message) {
  ControlRequest r;
  r.kind = ControlRequest::Kind::Invalid;
  r.message = std::move(message);
  return r;
}

ControlRequest commandLine(std::u16string text) {
  ControlRequest r;
  r.kind = ControlRequest::Kind::Command;
  r.command = std::move(text);
  return r;
}

ControlRequest ofKind(ControlRequest::Kind kind) {
  ControlRequest r;
  r.kind = kind;
  return r;
}

// One command object under construction: {"cmd":NAME, then the members;
// done() closes it.
class CommandObject {
 public:
  explicit CommandObject(const std::string& name) : text_(u"{\"cmd\":") { appendJsonString(text_, asciiToUtf16(name)); }
  CommandObject& integer(const char* key, long long value) {
    key_(key);
    appendInt(text_, value);
    return *this;
  }
  CommandObject& boolean(const char* key, bool value) {
    key_(key);
    appendBool(text_, value);
    return *this;
  }
  CommandObject& string(const char* key, const std::string& utf8) {
    key_(key);
    appendJsonString(text_, utf8ToUtf16(utf8));
    return *this;
  }
  CommandObject& integers(const char* key, const std::vector<long long>& values) {
    key_(key);
    text_ += u'[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) text_ += u',';
      appendInt(text_, values[i]);
    }
    text_ += u']';
    return *this;
  }
  ControlRequest done() { return commandLine(text_ + u"}"); }

 private:
  void key_(const char* key) {
    text_ += u",\"";
    appendAscii(text_, key);
    text_ += u"\":";
  }
  std::u16string text_;
};

using Words = std::vector<std::string>;

struct Verb {
  std::vector<std::string_view> names;  // the usage shows those not starting with a dash
  std::string_view arguments;           // as the usage shows them
  std::string_view help;                // lines of the usage, '\n' between
  ControlRequest (*parse)(const Verb& verb, const Words& args);  // args[0] is the verb
};

// "usage: VERB ARGUMENTS", for a command line that does not fit its verb.
std::string usageOf(const Verb& verb, const Words& args) {
  std::string text = "usage: " + args[0];
  if (!verb.arguments.empty()) text.append(" ").append(verb.arguments);
  return text;
}

std::optional<long long> integerAt(const Words& args, std::size_t at) {
  if (at >= args.size()) return std::nullopt;
  return parseInteger(args[at]);
}

ControlRequest parseStatus(const Verb&, const Words& args) {
  ControlRequest r = ofKind(ControlRequest::Kind::Status);
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] != "--json") return refusal("status takes only --json");
    r.json = true;
  }
  return r;
}

ControlRequest parseAdd(const Verb& verb, const Words& args) {
  if (args.size() != 2) return refusal(usageOf(verb, args));
  return CommandObject("add").string("name", args[1]).done();
}

ControlRequest parseIdOnly(const Verb& verb, const Words& args) {
  const auto id = integerAt(args, 1);
  if (args.size() != 2 || !id) return refusal(usageOf(verb, args));
  return CommandObject(args[0]).integer("id", *id).done();
}

ControlRequest parseRename(const Verb& verb, const Words& args) {
  const auto id = integerAt(args, 1);
  if (args.size() != 3 || !id) return refusal(usageOf(verb, args));
  return CommandObject("rename").integer("id", *id).string("name", args[2]).done();
}

ControlRequest parseEnable(const Verb& verb, const Words& args) {
  const auto id = integerAt(args, 1);
  const auto on = args.size() == 3 ? parseSwitch(args[2]) : std::nullopt;
  if (args.size() != 3 || !id || !on) return refusal(usageOf(verb, args));
  return CommandObject("enable").integer("id", *id).boolean("on", *on).done();
}

ControlRequest parseFilters(const Verb& verb, const Words& args) {
  const auto id = integerAt(args, 1);
  if (!id) return refusal(usageOf(verb, args));
  bool clock = false, sense = false, sysex = false;
  long long channels = 65535;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& w = args[i];
    if (w == "clock") {
      clock = true;
    } else if (w == "sense") {
      sense = true;
    } else if (w == "sysex") {
      sysex = true;
    } else if (w.rfind("channels=", 0) == 0) {
      auto mask = parseInteger(w.substr(9));
      if (!mask || *mask < 0 || *mask > 65535) return refusal("channels must be 0..65535");
      channels = *mask;
    } else {
      return refusal("unknown filter: " + w);
    }
  }
  return CommandObject("filters")
      .integer("id", *id)
      .boolean("clock", clock)
      .boolean("sense", sense)
      .boolean("sysex", sysex)
      .integer("channels", channels)
      .done();
}

ControlRequest parseJoin(const Verb& verb, const Words& args) {
  const auto id = integerAt(args, 1);
  const auto to = integerAt(args, 2);
  const auto on = args.size() == 4 ? parseSwitch(args[3]) : std::nullopt;
  if (args.size() != 4 || !id || !to || !on) return refusal(usageOf(verb, args));
  return CommandObject("join").integer("id", *id).integer("to", *to).boolean("on", *on).done();
}

ControlRequest parseSend(const Verb& verb, const Words& args) {
  const auto id = integerAt(args, 1);
  if (!id || args.size() < 3 || args.size() > 6) return refusal(usageOf(verb, args) + " (1 to 4 words)");
  std::vector<long long> words;
  for (std::size_t i = 2; i < args.size(); ++i) {
    auto w = parseInteger(args[i]);
    if (!w || *w < 0 || *w > 0xFFFFFFFFLL) return refusal("not a 32-bit word: " + args[i]);
    words.push_back(*w);
  }
  return CommandObject("send").integer("id", *id).integers("words", words).done();
}

ControlRequest parseQuit(const Verb&, const Words& args) {
  if (args.size() != 1) return refusal("quit takes no arguments");
  return CommandObject("quit").done();
}

ControlRequest parseRaw(const Verb& verb, const Words& args) {
  if (args.size() != 2) return refusal(usageOf(verb, args));
  const std::u16string text = utf8ToUtf16(args[1]);
  if (text.find(u'\n') != std::u16string::npos || !json::parseObject(text)) {
    return refusal("raw needs one JSON object on one line");
  }
  return commandLine(text);
}

ControlRequest parseHelp(const Verb&, const Words&) { return ofKind(ControlRequest::Kind::Help); }

// Every verb korvelctl knows, in the order of its usage text.
const std::vector<Verb>& verbs() {
  static const std::vector<Verb> table = {
      {{"status"}, "[--json]", "show Korvel's state and its ports", &parseStatus},
      {{"add"}, "NAME", "add a port", &parseAdd},
      {{"remove"}, "ID", "remove a port", &parseIdOnly},
      {{"rename"}, "ID NAME", "rename a port", &parseRename},
      {{"enable"}, "ID on|off", "switch a port on or off", &parseEnable},
      {{"filters"},
       "ID [clock] [sense] [sysex] [channels=MASK]",
       "set what a port removes (unnamed filters pass);\nMASK is 0..65535, bit n lets channel n+1 pass",
       &parseFilters},
      {{"join"}, "ID TO on|off", "copy port ID's traffic into port TO, or stop", &parseJoin},
      {{"reopen"}, "ID", "switch a port on again and clear its flood guard", &parseIdOnly},
      {{"send"}, "ID WORD...", "send one message given as 1 to 4 UMP words\n(decimal or 0x hexadecimal)", &parseSend},
      {{"quit"}, "", "end Korvel (the settings are saved)", &parseQuit},
      {{"raw"}, "JSON", "send one command object as it is", &parseRaw},
      {{"help", "--help", "-h"}, "", "show this text", &parseHelp},
  };
  return table;
}

}  // namespace

std::string controlUsage() {
  // The help column; a verb line that reaches it puts its help below.
  constexpr std::size_t kHelpColumn = 30;
  std::string text =
      "usage: korvelctl [--status PATH] [--no-wait] COMMAND [ARGUMENTS]\n"
      "\n"
      "Drives a running Korvel through its command file and reads its status file.\n"
      "A command returns once Korvel has taken it (at most 3 s, since Korvel reads\n"
      "its command file about once a second); --no-wait returns at once.\n"
      "The status file is PATH, else $KORVEL_STATUS, else status.json in Korvel's home\n"
      "folder ($KORVEL_HOME, else $XDG_CONFIG_HOME/Korvel, else ~/.config/Korvel),\n"
      "where korvel writes it when started without KORVEL_STATUS. A Korvel that is\n"
      "just starting is given 3 s to write its first status file.\n"
      "\n"
      "commands:\n";
  for (const Verb& verb : verbs()) {
    std::string line = " ";
    for (const std::string_view name : verb.names) {
      if (name.size() == 2 && name[0] == '-') continue;
      line.append(line.size() > 1 ? ", " : " ").append(name);
    }
    if (!verb.arguments.empty()) line.append(" ").append(verb.arguments);
    std::string_view help = verb.help;
    while (!help.empty()) {
      if (line.size() >= kHelpColumn) {
        text += line + "\n";
        line.clear();
      }
      line.resize(kHelpColumn, ' ');
      const std::size_t end = help.find('\n');
      line.append(help.substr(0, end));
      help = end == std::string_view::npos ? std::string_view() : help.substr(end + 1);
    }
    text += line + "\n";
  }
  // Answered before any command is looked at (shell/program_version.h).
  std::string version = "  --version";
  version.resize(kHelpColumn, ' ');
  text += version + "show korvelctl's version\n";
  return text;
}

ControlRequest parseControlArguments(const std::vector<std::string>& args) {
  if (args.empty()) return refusal("no command given");
  for (const Verb& verb : verbs()) {
    for (const std::string_view name : verb.names) {
      if (args[0] == name) return verb.parse(verb, args);
    }
  }
  return refusal("unknown command: " + args[0]);
}

std::string formatStatusTable(const std::u16string& statusJson) {
  const auto doc = json::parseObject(statusJson);
  if (!doc) return "The status file does not hold a status document.\n";
  const auto& o = *doc;
  std::string out;
  char line[512];
  std::snprintf(line, sizeof line, "Korvel: %s, %s (busy %.0f ms)\n",
                jsonBool(o, "running", false) ? "port engine running" : "no port engine running",
                jsonBool(o, "answering", true) ? "answering" : "NOT answering", jsonNumber(o, "busyMs", 0));
  out += line;
  const std::string engine = utf16ToUtf8(jsonString(o, "engine"));
  if (!engine.empty()) {
    out += "Port engine: " + engine;
    const std::string server = utf16ToUtf8(jsonString(o, "server"));
    const std::string client = utf16ToUtf8(jsonString(o, "client"));
    if (!server.empty()) out += ", server \"" + server + "\"";
    if (!client.empty()) out += ", client \"" + client + "\"";
    out += "\n";
  }
  const std::string error = utf16ToUtf8(jsonString(o, "error"));
  if (!error.empty()) out += error + "\n";
  if (!json::hasMember(o, "ports") || !o["ports"].is_array() || o["ports"].empty()) {
    out += "No ports.\n";
    return out;
  }
  std::snprintf(line, sizeof line, "%5s  %-31s  %-4s  %-5s  %10s  %8s  %8s  %7s  %8s  %6s  %s\n", "ID", "NAME", "LIVE",
                "FLOOD", "MSGS", "BLOCKED", "DROPPED", "PEAK/S", "LAT(us)", "BPM", "ERROR");
  out += line;
  for (const auto& p : o["ports"]) {
    const std::string name = utf16ToUtf8(jsonString(p, "name"));
    const std::string err = utf16ToUtf8(jsonString(p, "err"));
    std::snprintf(line, sizeof line, "%5.0f  %-31s  %-4s  %-5s  %10.0f  %8.0f  %8.0f  %7.0f  %8.1f  %6.1f  %s\n",
                  jsonNumber(p, "id", 0), name.c_str(), jsonBool(p, "live", false) ? "yes" : "no",
                  jsonBool(p, "flood", false) ? "yes" : "no", jsonNumber(p, "msgs", 0), jsonNumber(p, "blocked", 0),
                  jsonNumber(p, "dropped", 0), jsonNumber(p, "peak", 0), jsonNumber(p, "lat", 0),
                  jsonNumber(p, "bpm", 0), err.c_str());
    out += line;
  }
  return out;
}

}  // namespace korvel
