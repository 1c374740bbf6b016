#include "shell/control_commands.h"

#include <charconv>
#include <cstdio>
#include <optional>

#include "bridge/json_reader.h"
#include "bridge/json_text.h"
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

ControlRequest invalid(std::string message) {
  ControlRequest r;
  r.kind = ControlRequest::Kind::Invalid;
  r.message = std::move(message);
  return r;
}

ControlRequest command(std::u16string text) {
  ControlRequest r;
  r.kind = ControlRequest::Kind::Command;
  r.command = std::move(text);
  return r;
}

// {"cmd":NAME — the rest of the members and the closing brace follow.
std::u16string begin(const char* name) {
  std::u16string out = u"{\"cmd\":";
  appendJsonString(out, asciiToUtf16(name));
  return out;
}

void member(std::u16string& out, const char* key) {
  out += u",\"";
  appendAscii(out, key);
  out += u"\":";
}

}  // namespace

std::string controlUsage() {
  return "usage: korvelctl [--status PATH] COMMAND [ARGUMENTS]\n"
         "\n"
         "Drives a running Korvel through its command file and reads its status file.\n"
         "The status file is PATH, else $KORVEL_STATUS, else status.json in Korvel's home\n"
         "folder ($KORVEL_HOME, else $XDG_CONFIG_HOME/Korvel, else ~/.config/Korvel),\n"
         "where korvel writes it when started without KORVEL_STATUS. A Korvel that is\n"
         "just starting is given 3 s to write its first status file.\n"
         "\n"
         "commands:\n"
         "  status [--json]             show Korvel's state and its ports\n"
         "  add NAME                    add a port\n"
         "  remove ID                   remove a port\n"
         "  rename ID NAME              rename a port\n"
         "  enable ID on|off            switch a port on or off\n"
         "  filters ID [clock] [sense] [sysex] [channels=MASK]\n"
         "                              set what a port removes (unnamed filters pass);\n"
         "                              MASK is 0..65535, bit n lets channel n+1 pass\n"
         "  join ID TO on|off           copy port ID's traffic into port TO, or stop\n"
         "  reopen ID                   switch a port on again and clear its flood guard\n"
         "  send ID WORD...             send one message given as 1 to 4 UMP words\n"
         "                              (decimal or 0x hexadecimal)\n"
         "  quit                        end Korvel (the settings are saved)\n"
         "  raw JSON                    send one command object as it is\n"
         "  help, --help                show this text\n";
}

ControlRequest parseControlArguments(const std::vector<std::string>& args) {
  if (args.empty()) return invalid("no command given");
  const std::string& verb = args[0];
  const std::size_t n = args.size();
  auto needId = [&](std::size_t at) -> std::optional<long long> {
    if (at >= n) return std::nullopt;
    return parseInteger(args[at]);
  };

  if (verb == "help" || verb == "--help" || verb == "-h") {
    ControlRequest r;
    r.kind = ControlRequest::Kind::Help;
    return r;
  }
  if (verb == "status") {
    ControlRequest r;
    r.kind = ControlRequest::Kind::Status;
    for (std::size_t i = 1; i < n; ++i) {
      if (args[i] != "--json") return invalid("status takes only --json");
      r.json = true;
    }
    return r;
  }
  if (verb == "quit") {
    if (n != 1) return invalid("quit takes no arguments");
    return command(begin("quit") + u"}");
  }
  if (verb == "add") {
    if (n != 2) return invalid("usage: add NAME");
    auto out = begin("add");
    member(out, "name");
    appendJsonString(out, utf8ToUtf16(args[1]));
    return command(out + u"}");
  }
  if (verb == "remove" || verb == "reopen") {
    auto id = needId(1);
    if (n != 2 || !id) return invalid("usage: " + verb + " ID");
    auto out = begin(verb.c_str());
    member(out, "id");
    appendInt(out, *id);
    return command(out + u"}");
  }
  if (verb == "rename") {
    auto id = needId(1);
    if (n != 3 || !id) return invalid("usage: rename ID NAME");
    auto out = begin("rename");
    member(out, "id");
    appendInt(out, *id);
    member(out, "name");
    appendJsonString(out, utf8ToUtf16(args[2]));
    return command(out + u"}");
  }
  if (verb == "enable") {
    auto id = needId(1);
    auto on = n == 3 ? parseSwitch(args[2]) : std::nullopt;
    if (n != 3 || !id || !on) return invalid("usage: enable ID on|off");
    auto out = begin("enable");
    member(out, "id");
    appendInt(out, *id);
    member(out, "on");
    appendBool(out, *on);
    return command(out + u"}");
  }
  if (verb == "filters") {
    auto id = needId(1);
    if (!id) return invalid("usage: filters ID [clock] [sense] [sysex] [channels=MASK]");
    bool clock = false, sense = false, sysex = false;
    long long channels = 65535;
    for (std::size_t i = 2; i < n; ++i) {
      const std::string& w = args[i];
      if (w == "clock") {
        clock = true;
      } else if (w == "sense") {
        sense = true;
      } else if (w == "sysex") {
        sysex = true;
      } else if (w.rfind("channels=", 0) == 0) {
        auto mask = parseInteger(w.substr(9));
        if (!mask || *mask < 0 || *mask > 65535) return invalid("channels must be 0..65535");
        channels = *mask;
      } else {
        return invalid("unknown filter: " + w);
      }
    }
    auto out = begin("filters");
    member(out, "id");
    appendInt(out, *id);
    member(out, "clock");
    appendBool(out, clock);
    member(out, "sense");
    appendBool(out, sense);
    member(out, "sysex");
    appendBool(out, sysex);
    member(out, "channels");
    appendInt(out, channels);
    return command(out + u"}");
  }
  if (verb == "join") {
    auto id = needId(1);
    auto to = needId(2);
    auto on = n == 4 ? parseSwitch(args[3]) : std::nullopt;
    if (n != 4 || !id || !to || !on) return invalid("usage: join ID TO on|off");
    auto out = begin("join");
    member(out, "id");
    appendInt(out, *id);
    member(out, "to");
    appendInt(out, *to);
    member(out, "on");
    appendBool(out, *on);
    return command(out + u"}");
  }
  if (verb == "send") {
    auto id = needId(1);
    if (!id || n < 3 || n > 6) return invalid("usage: send ID WORD... (1 to 4 words)");
    auto out = begin("send");
    member(out, "id");
    appendInt(out, *id);
    member(out, "words");
    out += u'[';
    for (std::size_t i = 2; i < n; ++i) {
      auto w = parseInteger(args[i]);
      if (!w || *w < 0 || *w > 0xFFFFFFFFLL) return invalid("not a 32-bit word: " + args[i]);
      if (i > 2) out += u',';
      appendInt(out, *w);
    }
    out += u']';
    return command(out + u"}");
  }
  if (verb == "raw") {
    if (n != 2) return invalid("usage: raw JSON");
    const std::u16string text = utf8ToUtf16(args[1]);
    if (text.find(u'\n') != std::u16string::npos || !json::parseObject(text)) {
      return invalid("raw needs one JSON object on one line");
    }
    return command(text);
  }
  return invalid("unknown command: " + verb);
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
