/*
 * Turns korvelctl's command-line words into a ControlRequest, and a status document into text for
 * a terminal. parseControlArguments matches the first word against the verb table, looks up the
 * verb's row in the shared command table and hands both to the verb's parse function. That
 * function returns a JSON command, another kind of request, or a refusal carrying its message.
 * Member names, kinds and order come from the command table, so a change there changes what the
 * shared parsers accept and write. The usage text is laid out from the same verb table that does
 * the matching.
 */
#include "shell/control_commands.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json_reader.h"
#include "base/json_text.h"
#include "bridge/command_table.h"
#include "platform/text.h"

namespace korvel {

namespace {

// Reads the whole word as a decimal or 0x number; nothing when it is empty, overflows or has
// characters left over. The minus comes off first so that a prefix may follow it: "-0x10" becomes
// 16 in base 16, then -16.
std::optional<long long> parseInteger(const std::string& word) {
  long long v = 0;
  int base = 10;
  std::string_view digits(word);
  bool negative = false;
  if (!digits.empty() && digits[0] == '-') {
    negative = true;
    digits.remove_prefix(1);
  }
  // More than two characters are required, so a bare "0x" stays decimal, stops at the x and is
  // refused below.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  if (digits.empty()) return std::nullopt;
  auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  // from_chars also succeeds on a leading part: for "12a" it reads 12, and only the end pointer
  // shows that a character is left.
  if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) return std::nullopt;
  return negative ? -v : v;
}

// Matches exact lower-case words. Others, "ON" and "1" included, give nothing rather than off, so
// that the caller can refuse them.
std::optional<bool> parseSwitch(const std::string& word) {
  if (word == "on" || word == "true" || word == "yes") return true;
  if (word == "off" || word == "false" || word == "no") return false;
  return std::nullopt;
}

// Errors travel as an ordinary request, so a parse function can give up at any point with a plain
// return.
ControlRequest refusal(std::string message) {
  ControlRequest r;
  r.kind = ControlRequest::Kind::Invalid;
  r.message = std::move(message);
  return r;
}

// The text is stored unchecked: callers pass one complete JSON object.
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
  // "cmd" goes in first and unconditionally, which is why key_ can begin with a comma every time.
  explicit CommandObject(std::u16string_view name) : text_(u"{\"cmd\":") { appendJsonString(text_, name); }
  CommandObject& integer(std::string_view key, long long value) {
    key_(key);
    appendInt(text_, value);
    return *this;
  }
  CommandObject& boolean(std::string_view key, bool value) {
    key_(key);
    appendBool(text_, value);
    return *this;
  }
  CommandObject& string(std::string_view key, const std::string& utf8) {
    key_(key);
    appendJsonString(text_, utf8ToUtf16(utf8));
    return *this;
  }
  CommandObject& integers(std::string_view key, const std::vector<long long>& values) {
    key_(key);
    text_ += u'[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) text_ += u',';
      appendInt(text_, values[i]);
    }
    text_ += u']';
    return *this;
  }
  // Closes a copy of the text; text_ itself stays open.
  ControlRequest done() { return commandLine(text_ + u"}"); }

 private:
  // The key is written without JSON escaping, so it must be plain ASCII with no quote or
  // backslash.
  void key_(std::string_view key) {
    text_ += u",\"";
    appendAscii(text_, key);
    text_ += u"\":";
  }
  std::u16string text_;
};

using Words = std::vector<std::string>;

// Ties the words a user types to a command and to the function that reads its arguments. A verb
// with a command can rely on a non-null row in its parse function; one with an empty command gets
// null.
struct Verb {
  std::vector<std::string_view> names;  // the usage shows those not starting with a dash
  std::u16string_view command;          // the command it writes (command_table.h); empty for none
  std::string_view arguments;           // as the usage shows them
  std::string_view help;                // lines of the usage, '\n' between
  // args[0] is the verb; row is the command's, null for a verb without one.
  ControlRequest (*parse)(const Verb& verb, const CommandRow* row, const Words& args);
};

// "usage: VERB ARGUMENTS", for a command line that does not fit its verb.
std::string usageOf(const Verb& verb, const Words& args) {
  // Repeats the name as it was typed; args must not be empty.
  std::string text = "usage: " + args[0];
  if (!verb.arguments.empty()) text.append(" ").append(verb.arguments);
  return text;
}

// A message is one to four UMP words.
constexpr std::size_t kMostWords = 4;

// The words after the verb are the command's members, in the table's
// order: a number, a text, a switch, or (last) the rest as words.
ControlRequest parseMembers(const Verb& verb, const CommandRow* row, const Words& args) {
  // No null check: the verbs using this function all name a command, and parseControlArguments
  // refuses a missing row before calling.
  CommandObject out(row->name);
  std::size_t at = 1;
  for (const CommandMember& member : row->members) {
    switch (member.kind) {
      case MemberKind::Number: {
        // The bounds test comes first, so a missing word and an unreadable one end in the same
        // usage message.
        const auto value = at < args.size() ? parseInteger(args[at]) : std::nullopt;
        if (!value) return refusal(usageOf(verb, args));
        out.integer(member.key, *value);
        ++at;
        break;
      }
      case MemberKind::String:
        if (at >= args.size()) return refusal(usageOf(verb, args));
        out.string(member.key, args[at++]);
        break;
      case MemberKind::Bool: {
        const auto on = at < args.size() ? parseSwitch(args[at]) : std::nullopt;
        if (!on) return refusal(usageOf(verb, args));
        out.boolean(member.key, *on);
        ++at;
        break;
      }
      case MemberKind::Numbers: {
        // Takes all that is left, so this kind only works as the last member. For "send 2 0x10 5"
        // there are 4 args and at is 2, which gives a count of 2 and the array [16,5].
        const std::size_t count = args.size() - std::min(at, args.size());
        if (count == 0 || count > kMostWords) return refusal(usageOf(verb, args) + " (1 to 4 words)");
        std::vector<long long> words;
        for (; at < args.size(); ++at) {
          const auto w = parseInteger(args[at]);
          // Parsing yields a signed 64-bit value, so the 32-bit range is checked here: 4294967295
          // passes, -1 and 4294967296 do not.
          if (!w || *w < 0 || *w > 0xFFFFFFFFLL) return refusal("not a 32-bit word: " + args[at]);
          words.push_back(*w);
        }
        out.integers(member.key, words);
        break;
      }
      // A member of this kind has no form as a single word, so such a command is refused here.
      case MemberKind::Value: return refusal(usageOf(verb, args));
    }
  }
  // Surplus words are refused, not dropped: "join 1 2 on now" stops with at 4 of 5. A name with
  // spaces must therefore arrive as one argument.
  if (at != args.size()) return refusal(usageOf(verb, args));
  return out.done();
}

// The first member (the port) by position, then the others by name: a
// switch on when its name is given, a number as NAME=VALUE (0..65535);
// every member is written, those not named as a port without filters has
// them.
ControlRequest parseNamed(const Verb& verb, const CommandRow* row, const Words& args) {
  const auto id = args.size() > 1 ? parseInteger(args[1]) : std::nullopt;
  // The empty test also protects front(), subspan(1) and begin() + 1 below, which all need a first
  // member.
  if (!id || row->members.empty()) return refusal(usageOf(verb, args));
  // Supplies the channel mask written when no channels= word is given.
  const Filters unset;
  CommandObject out(row->name);
  out.integer(row->members.front().key, *id);
  for (const CommandMember& member : row->members.subspan(1)) {
    const std::string prefix = std::string(member.key) + "=";
    std::optional<long long> number;
    bool named = false;
    // Each member scans all the words, so they may come in any order while the JSON keeps the
    // table's. "filters 3 channels=0x3 clock" writes clock true, the other switches false and
    // channels 3. Of repeated channels= words the last one counts, but each must be in range.
    for (std::size_t i = 2; i < args.size(); ++i) {
      if (member.kind == MemberKind::Bool && args[i] == member.key) named = true;
      if (member.kind == MemberKind::Number && args[i].rfind(prefix, 0) == 0) {
        number = parseInteger(args[i].substr(prefix.size()));
        if (!number || *number < 0 || *number > 65535) return refusal(std::string(member.key) + " must be 0..65535");
      }
    }
    if (member.kind == MemberKind::Bool) out.boolean(member.key, named);
    if (member.kind == MemberKind::Number) out.integer(member.key, number.value_or(unset.channels));
  }
  // A second pass finds words that no member claimed; without it a misspelt filter would be
  // silently written as unset. Switches must match exactly, so "clock=1" is unknown too.
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& word = args[i];
    const bool known = std::any_of(row->members.begin() + 1, row->members.end(), [&](const CommandMember& m) {
      return m.kind == MemberKind::Bool ? word == m.key : word.rfind(std::string(m.key) + "=", 0) == 0;
    });
    if (!known) return refusal("unknown filter: " + word);
  }
  return out.done();
}

// Needs no command, only a request kind; repeating --json is harmless.
ControlRequest parseStatus(const Verb&, const CommandRow*, const Words& args) {
  ControlRequest r = ofKind(ControlRequest::Kind::Status);
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] != "--json") return refusal("status takes only --json");
    r.json = true;
  }
  return r;
}

// The argument must be a single word to the shell, so JSON with spaces needs quoting there.
ControlRequest parseRaw(const Verb& verb, const CommandRow*, const Words& args) {
  if (args.size() != 2) return refusal(usageOf(verb, args));
  const std::u16string text = utf8ToUtf16(args[1]);
  // Parsing only checks that the text is an object; it is passed on as typed, and its "cmd" is not
  // compared with the command table.
  if (text.find(u'\n') != std::u16string::npos || !json::parseObject(text)) {
    return refusal("raw needs one JSON object on one line");
  }
  return commandLine(text);
}

ControlRequest parseHelp(const Verb&, const CommandRow*, const Words&) { return ofKind(ControlRequest::Kind::Help); }

// Every verb korvelctl knows, in the order of its usage text.
const std::vector<Verb>& verbs() {
  // Built on the first call and kept, so references to its rows stay valid. The views in it point
  // at string literals.
  static const std::vector<Verb> table = {
      {{"status"}, u"", "[--json]", "show Korvel's state and its ports", &parseStatus},
      {{"add"}, u"add", "NAME", "add a port", &parseMembers},
      {{"remove"}, u"remove", "ID", "remove a port", &parseMembers},
      {{"rename"}, u"rename", "ID NAME", "rename a port", &parseMembers},
      {{"enable"}, u"enable", "ID on|off", "switch a port on or off", &parseMembers},
      {{"filters"},
       u"filters",
       "ID [clock] [sense] [sysex] [channels=MASK]",
       "set what a port removes (unnamed filters pass);\nMASK is 0..65535, bit n lets channel n+1 pass",
       &parseNamed},
      {{"join"}, u"join", "ID TO on|off", "copy port ID's traffic into port TO, or stop", &parseMembers},
      {{"reopen"}, u"reopen", "ID", "switch a port on again and clear its flood guard", &parseMembers},
      {{"send"},
       u"send",
       "ID WORD...",
       "send one message given as 1 to 4 UMP words\n(decimal or 0x hexadecimal)",
       &parseMembers},
      {{"quit"}, u"quit", "", "end Korvel (the settings are saved)", &parseMembers},
      {{"raw"}, u"", "JSON", "send one command object as it is", &parseRaw},
      {{"help", "--help", "-h"}, u"", "", "show this text", &parseHelp},
  };
  return table;
}

}  // namespace

// Builds each verb's line by padding it to the help column, then adding its help one line at a
// time.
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
      // Leaves out two-character dash names, so the help verb shows as "help, --help" without
      // "-h".
      if (name.size() == 2 && name[0] == '-') continue;
      line.append(line.size() > 1 ? ", " : " ").append(name);
    }
    if (!verb.arguments.empty()) line.append(" ").append(verb.arguments);
    std::string_view help = verb.help;
    while (!help.empty()) {
      // True for a long verb line, and for every further help line, since the one before already
      // fills the column. "  status [--json]" has 17 characters and is padded to 30; the filters
      // line is longer, so its help starts on the next line.
      if (line.size() >= kHelpColumn) {
        text += line + "\n";
        line.clear();
      }
      line.resize(kHelpColumn, ' ');
      const std::size_t end = help.find('\n');
      line.append(help.substr(0, end));
      // Without another line break the rest becomes empty, which ends the loop.
      help = end == std::string_view::npos ? std::string_view() : help.substr(end + 1);
    }
    text += line + "\n";
  }
  // Answered before any command is looked at (shell/program_version.h).
  std::string version = "  --version";
  // --version is not in the verb table, so its line is padded by hand to the same column.
  version.resize(kHelpColumn, ' ');
  text += version + "show korvelctl's version\n";
  return text;
}

// Names are compared exactly, and the first match decides the result.
ControlRequest parseControlArguments(const std::vector<std::string>& args) {
  if (args.empty()) return refusal("no command given");
  for (const Verb& verb : verbs()) {
    for (const std::string_view name : verb.names) {
      if (args[0] != name) continue;
      // A verb without a command passes null on purpose; a named command that is not found is
      // refused, because the parse functions use the row unchecked.
      const CommandRow* row = verb.command.empty() ? nullptr : findCommand(verb.command);
      if (!verb.command.empty() && row == nullptr) return refusal("korvelctl knows no command for " + args[0]);
      return verb.parse(verb, row, args);
    }
  }
  return refusal("unknown command: " + args[0]);
}

// Missing members fall back to defaults, so a partial document still gives a table. Only text that
// is not a JSON object yields the single sentence instead.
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
  // Presence is tested first, so the member is indexed only when it exists. The error text is
  // already out by now and shows even without ports.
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
    // The widths repeat those of the heading above and must change together with it. They are
    // minimums: a longer name pushes the rest of its row to the right.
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
