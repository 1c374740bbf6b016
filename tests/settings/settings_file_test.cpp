/*
 * Exercises saving and loading of the settings file against real files in a temporary folder.
 * Saving turns the engine's ports and guard settings, together with the global tray flags and page
 * state, into one line of JSON whose bytes are compared exactly; loading goes the other way and
 * keeps whatever parts are usable. A save does nothing until settingsLoaded is set, so tests raise
 * that flag themselves before they expect a file. When a load could not read or parse the file,
 * the next save first has to put a copy beside it with ".bad" added to the name, and leaves the
 * file alone as long as that fails.
 */
#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json_reader.h"
#include "base/request_flags.h"
#include "platform/files.h"
#include "platform/text.h"
#include "sim/sim_network.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

// The exact bytes for one port with default values, where channels 65535 has all 16 bits set.
// Comparisons are byte for byte, so the order of members and the lack of white space count too.
constexpr const char* kLoopAFile =
    R"({"version":1,"ports":[{"id":1,"name":"Loop A","enabled":true,"filters":{"clock":false,"sense":false,)"
    R"("sysex":false,"channels":65535},"joins":[]}],"guard":{"enabled":true,"maxRate":5000,"autoReopen":true},)"
    R"("closeToTray":true,"trayHintShown":false,"ui":{}})";

// The flags and the page state are globals that outlive a test, so they are put back to their
// defaults before each one. Engines are created by the tests themselves, which lets one test save
// from one engine and load into another.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    settingsLoaded = false;
    saveRequested = false;
    closeToTray = true;
    trayHintShown = false;
    setUiState(u"{}");
  }
  // Lowers the flag again so that a later test in the same process does not start out allowed to
  // save.
  void TearDown() override { settingsLoaded = false; }

  std::u16string path() const { return settingsPath(dir.u16()); }
  void writeFile(const std::string& bytes) { ASSERT_TRUE(platform::files().writeDurable(path(), bytes)); }
  // A file that is absent or unreadable reads as "<missing>", so a comparison fails with a clear
  // text instead of on an empty optional.
  std::string readFile(const std::u16string& p) { return platform::files().readAll(p).value_or("<missing>"); }
  std::string readFile() { return readFile(path()); }

  // A port put straight into the table, the way the engine holds it.
  static void putPort(Engine& engine, PortConfig config) {
    auto port = std::make_shared<Engine::Port>();
    port->config = std::move(config);
    // A port holds its filters twice, once in its config and once directly, and both must agree as
    // they would in a running engine.
    port->filters = port->config.filters;
    // The port is complete before the lock is taken, so whoever reads the table under the lock
    // never sees it half filled.
    std::lock_guard lock(engine.tableLock);
    engine.ports.push_back(std::move(port));
  }

  sim::TempDir dir;
};

TEST_F(SettingsFile, SaveWritesTheFileByThePieceTable) {
  {
    Engine engine;
    putPort(engine, PortConfig{1, u"Loop A", true, {}, {}, {}});
    settingsLoaded = true;
    saveSettings(engine, dir.u16());
    EXPECT_EQ(readFile(), kLoopAFile);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  }
  {
    // The flag is still set from the block above, so this engine without ports replaces the first
    // file with an empty list.
    Engine engine;
    saveSettings(engine, dir.u16());
    EXPECT_EQ(readFile(), R"({"version":1,"ports":[],"guard":{"enabled":true,"maxRate":5000,"autoReopen":true},)"
                          R"("closeToTray":true,"trayHintShown":false,"ui":{}})");
  }
}

TEST_F(SettingsFile, SaveEscapesNamesAndWritesEveryValue) {
  Engine engine;
  putPort(engine, PortConfig{-7, u"q\"b\\c\x01\t\n\U0001F3B9", false, {true, false, true, 0x00F0}, {3, -2}, {}});
  putPort(engine, PortConfig{3, u"Two", true, {false, true, false, 0}, {-7}, {}});
  engine.putSettings({false, 100000, false});
  closeToTray = false;
  trayHintShown = true;
  setUiState(u"");  // an empty state is written as an empty object
  settingsLoaded = true;
  saveSettings(engine, dir.u16());
  EXPECT_EQ(readFile(),
            "{\"version\":1,\"ports\":[{\"id\":-7,\"name\":\"q\\\"b\\\\c\\u0001\\t\\n\xF0\x9F\x8E\xB9\","
            "\"enabled\":false,\"filters\":{\"clock\":true,\"sense\":false,\"sysex\":true,\"channels\":240},"
            "\"joins\":[3,-2]},{\"id\":3,\"name\":\"Two\",\"enabled\":true,\"filters\":{\"clock\":false,"
            "\"sense\":true,\"sysex\":false,\"channels\":0},\"joins\":[-7]}],\"guard\":{\"enabled\":false,"
            "\"maxRate\":100000,\"autoReopen\":false},\"closeToTray\":false,\"trayHintShown\":true,\"ui\":{}}");
}

TEST_F(SettingsFile, SaveBeforeTheLoadWritesNothing) {
  Engine engine;
  putPort(engine, PortConfig{1, u"Loop A", true, {}, {}, {}});
  // SetUp left settingsLoaded false, so the port in the table must not reach the disk.
  saveSettings(engine, dir.u16());
  EXPECT_FALSE(platform::files().exists(path()));

  // The same rule protects a file that already exists: saving the engine's state before a load
  // would wipe out the user's ports.
  writeFile("{\"ports\":[{\"name\":\"Mine\"}]}");
  saveSettings(engine, dir.u16());
  EXPECT_EQ(readFile(), "{\"ports\":[{\"name\":\"Mine\"}]}");
}

TEST_F(SettingsFile, RichConfigurationSurvivesARoundTrip) {
  // Page states of every JSON kind, written the way the reader writes them
  // back, so that the loaded text must equal the saved one.
  const std::u16string uiStates[] = {
      u"{\"a\":[1,2.5,\"x\\u0001\\\"\\\\\U0001F3B9\"],\"b\":{\"c\":null}}",
      u"[1,\"two\",false,[]]",
      u"\"only text \\\" \U0001F3B9\"",
      u"42",
      u"-0.5",
      u"true",
      u"false",
      u"null",
  };
  for (const auto& ui : uiStates) {
    // The label is converted to UTF-8 so that a failure names the page state it happened with.
    SCOPED_TRACE(utf16ToUtf8(ui));
    std::vector<PortConfig> saved;
    std::string firstFile;
    {
      Engine engine;
      std::u16string err;
      const auto a = engine.addPort(u"Quote \"A\"", err, true, 0);
      const auto b = engine.addPort(u"Back\\slash", err, false, 0);
      const auto c = engine.addPort(u"Keys \U0001F3B9", err, true, 0);
      // One zero id makes the whole product zero, so this single check catches any port that was
      // refused.
      ASSERT_NE(a * b * c, 0);
      engine.setFilters(a, {true, false, true, 0x8001});
      engine.setFilters(c, {false, true, false, 0});
      engine.setJoin(a, c, true);  // forward, then backward
      engine.setJoin(a, b, true);
      engine.setJoin(c, a, true);
      engine.putSettings({false, 1234, false});
      closeToTray = false;
      trayHintShown = true;
      setUiState(ui);
      settingsLoaded = true;
      // The engine is gone at the end of this block, so its configuration is copied out here for
      // the comparison after the load.
      saved = engine.portConfigs();
      saveSettings(engine, dir.u16());
      firstFile = readFile();
    }
    // Puts the globals back to their defaults, which differ from the saved values, so the checks
    // below can only pass through the load.
    closeToTray = true;
    trayHintShown = false;
    setUiState(u"{}");
    Engine engine;
    loadSettings(engine, dir.u16());
    EXPECT_EQ(engine.portConfigs(), saved);
    EXPECT_EQ(engine.getSettings(), (EngineSettings{false, 1234, false}));
    EXPECT_FALSE(closeToTray);
    EXPECT_TRUE(trayHintShown);
    EXPECT_EQ(getUiState(), ui);
    // settingsLoaded is still true from the first save. Equal bytes show that loading kept the
    // order of ports and joins, not just their content.
    saveSettings(engine, dir.u16());
    EXPECT_EQ(readFile(), firstFile);
  }
}

// The inputs the port engine lists (JACK) that the user watches are kept by
// name; a file without any stays byte for byte as before.
TEST_F(SettingsFile, WatchedInputsAreKeptByNameOnlyWhenThereAreAny) {
  {
    Engine engine;
    putPort(engine, PortConfig{1, u"Loop A", true, {}, {}});
    engine.setWatchedInputNames({u"system:midi_capture_1", u"a2j:Keys \"88\" [20] (capture): Keys"});
    settingsLoaded = true;
    saveSettings(engine, dir.u16());
  }
  const std::string file = readFile();
  // The list comes last, after the page state, and the quotes inside a name are escaped.
  EXPECT_TRUE(file.ends_with(R"("ui":{},"watched":["system:midi_capture_1","a2j:Keys \"88\" [20] (capture): Keys"]})"))
      << file;
  Engine engine;
  loadSettings(engine, dir.u16());
  EXPECT_EQ(engine.watchedInputNames(),
            (std::vector<std::u16string>{u"system:midi_capture_1", u"a2j:Keys \"88\" [20] (capture): Keys"}));
  // With an empty list the member disappears altogether instead of being written as [], which
  // gives the plain file again.
  engine.setWatchedInputNames({});
  saveSettings(engine, dir.u16());
  EXPECT_EQ(readFile(), kLoopAFile);

  // The number and the null are skipped, and the one text between them is still taken.
  writeFile(R"({"watched":[7,"system:midi_capture_2",null]})");
  loadSettings(engine, dir.u16());
  EXPECT_EQ(engine.watchedInputNames(), std::vector<std::u16string>{u"system:midi_capture_2"});
}

// A file's bytes and the complete state expected after loading them. Each case starts from
// kBefore, kUiBefore and flags opposite to their defaults, so every field tells a value that was
// applied from one that was left alone.
struct LoadCase {
  const char* label;
  std::string bytes;
  std::vector<PortConfig> ports;
  EngineSettings settings;
  bool closeToTray;
  bool trayHintShown;
  std::u16string ui;
};

// What a load must leave when it changes nothing.
constexpr EngineSettings kBefore{false, 777, false};
// The page state is held as JSON text, so the quotes belong to the value.
const std::u16string kUiBefore = u"\"before\"";

// Builds an expected port. Values left out are those a port gets when its JSON object leaves them
// out: all channels, no joins, enabled, default network settings.
PortConfig port(std::int32_t id, std::u16string name, Filters filters = {}, std::vector<std::int32_t> joins = {},
                bool enabled = true) {
  return PortConfig{id, std::move(name), enabled, filters, std::move(joins), {}};
}

// Builds a page state of arrays within arrays; a depth of 2 gives {"ui":[[]]}.
std::string nested(int depth) { return "{\"ui\":" + std::string(depth, '[') + std::string(depth, ']') + "}"; }

// A document with an object at the top is applied piece by piece. A missing or mistyped tray flag
// takes its default, while a missing guard or page state leaves the earlier one in place. A guard
// that is an object is applied as a whole, so members it lacks become defaults. Bytes that do not
// parse, are nested too deeply or have another kind at the top change nothing, not even the tray
// flags.
TEST_F(SettingsFile, LoaderAlwaysReturnsAndKeepsWhatItCouldRead) {
  // Worked values: channels 70000 keep their low 16 bits, 70000 - 65536 = 4464, and -1 becomes
  // 65535; a maxRate of 10 is raised to 200. The second port with id 4 gets 5, and a join to 4
  // still means the first. Joins may name a port further down the file, as 3 to 4 does, so they
  // can only be settled once all ports are known. The name "a" is refused next to "A", so names
  // are compared without regard to case.
  const LoadCase cases[] = {
      {"empty object", "{}", {}, kBefore, true, false, kUiBefore},
      {"guard with only maxRate", R"({"guard":{"maxRate":10}})", {}, {true, 200, true}, true, false, kUiBefore},
      {"channels beyond 16 bits and negative",
       R"({"ports":[{"name":"A","filters":{"channels":70000}},{"name":"B","filters":{"channels":-1,"sense":true}}]})",
       {port(1, u"A", {false, false, false, 4464}), port(2, u"B", {false, true, false, 65535})},
       kBefore,
       true,
       false,
       kUiBefore},
      {"duplicate ids: the second gets a new one, the join reaches the first",
       R"({"ports":[{"id":4,"name":"A"},{"id":4,"name":"B"},{"id":9,"name":"C","joins":[4]}]})",
       {port(4, u"A"), port(5, u"B"), port(9, u"C", {}, {4})},
       kBefore,
       true,
       false,
       kUiBefore},
      {"self-join and joins to missing ports are dropped",
       R"({"ports":[{"id":3,"name":"S","joins":[3,8,3]}]})",
       {port(3, u"S")},
       kBefore,
       true,
       false,
       kUiBefore},
      {"refused ports are skipped with their filters and joins",
       R"({"ports":[{"id":2,"name":"A"},{"id":5,"name":"a","joins":[2]},{"id":6,"name":"  ","filters":{"clock":true}},)"
       R"({"id":7,"name":"B","enabled":false}]})",
       {port(2, u"A"), port(7, u"B", {}, {}, false)},
       kBefore,
       true,
       false,
       kUiBefore},
      {"wrong kinds of single values take their defaults",
       R"({"closeToTray":"no","trayHintShown":1,"guard":{"enabled":0,"maxRate":"9000","autoReopen":null},)"
       R"("ports":[{"id":"7","name":5,"enabled":"yes"},{"id":1.9,"name":"B","filters":{"clock":1,"channels":"3"}}]})",
       {port(1, u"B")},
       {true, 5000, true},
       true,
       false,
       kUiBefore},
      {"wrong kinds of objects and arrays are skipped, the rest applied",
       R"({"guard":[1],"trayHintShown":true,"ui":[],"ports":[5,"x",null,[],{"name":"A","filters":[],"joins":{"a":1}},)"
       R"({"name":"B","filters":"none","joins":[1,"2",null,{},1.9,[3]]}]})",
       {port(1, u"A"), port(2, u"B", {}, {1})},
       kBefore,
       true,
       true,
       u"[]"},
      {"ports not an array", R"({"ports":{"name":"A"},"closeToTray":false})", {}, kBefore, false, false, kUiBefore},
      {"guard and filters of the wrong kind while the rest is fine",
       R"({"guard":"fast","ports":[{"id":3,"name":"A","filters":true,"joins":[4]},{"id":4,"name":"B","joins":"3"}]})",
       {port(3, u"A", {}, {4}), port(4, u"B")},
       kBefore,
       true,
       false,
       kUiBefore},
      {"byte-order mark",
       "\xEF\xBB\xBF{\"ports\":[{\"name\":\"A\"}],\"ui\":{\"x\":1}}",
       {port(1, u"A")},
       kBefore,
       true,
       false,
       u"{\"x\":1}"},
      {"another version number",
       R"({"version":7,"ports":[{"name":"A"}]})",
       {port(1, u"A")},
       kBefore,
       true,
       false,
       kUiBefore},
      {"empty file", "", {}, kBefore, false, true, kUiBefore},
      {"only a byte-order mark", "\xEF\xBB\xBF", {}, kBefore, false, true, kUiBefore},
      {"binary garbage", std::string("\x00\xFF\xFE{\x80\"ports\x00[", 12), {}, kBefore, false, true, kUiBefore},
      {"broken JSON", R"({"ports":[{"name":"A"})", {}, kBefore, false, true, kUiBefore},
      {"top level not an object", R"([{"ports":[{"name":"A"}]}])", {}, kBefore, false, true, kUiBefore},
      {"nested 100000 levels", nested(100000), {}, kBefore, false, true, kUiBefore},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    writeFile(c.bytes);
    Engine engine;
    // Values that differ from the defaults, so a guard left alone (777) can be told from one reset
    // to its default (5000).
    engine.putSettings(kBefore);
    // Opposite of the defaults, so that a load that changes nothing shows.
    closeToTray = false;
    trayHintShown = true;
    setUiState(kUiBefore);
    loadSettings(engine, dir.u16());
    EXPECT_EQ(engine.portConfigs(), c.ports);
    EXPECT_EQ(engine.getSettings(), c.settings);
    EXPECT_EQ(closeToTray.load(), c.closeToTray);
    EXPECT_EQ(trayHintShown.load(), c.trayHintShown);
    EXPECT_EQ(getUiState(), c.ui);
  }
}

TEST_F(SettingsFile, LoadsHugeFiles) {
  // Ten megabytes: a megabyte of page state next to a port, padded with
  // white space.
  writeFile("{\"ports\":[{\"name\":\"Big\"}]," + std::string(9u << 20, ' ') + "\"ui\":\"" + std::string(1u << 20, 'x') +
            "\"}");
  {
    Engine engine;
    loadSettings(engine, dir.u16());
    EXPECT_EQ(engine.portConfigs(), std::vector<PortConfig>{port(1, u"Big")});
    // The page state comes back as the JSON text it was, with its quotes around the letters.
    EXPECT_EQ(getUiState(), u"\"" + std::u16string(1u << 20, u'x') + u"\"");
  }
  // A quarter megabyte of port elements that are all refused.
  std::string many = "{\"ports\":[";
  while (many.size() < (1u << 18)) many += "{},";
  // The text starts with 10 characters and grows by 3 until it reaches 262144, which makes 87378
  // empty objects. None has a name, so all are refused, and none uses up an id: the last port
  // still gets 1.
  many += "{\"name\":\"Last\"}]}";
  writeFile(many);
  Engine engine;
  loadSettings(engine, dir.u16());
  EXPECT_EQ(engine.portConfigs(), std::vector<PortConfig>{port(1, u"Last")});
}

TEST_F(SettingsFile, MissingFileChangesNothing) {
  Engine engine;
  // A page state other than the default, so a load that reset it would be noticed.
  setUiState(kUiBefore);
  loadSettings(engine, dir.u16());
  EXPECT_TRUE(engine.portConfigs().empty());
  EXPECT_EQ(getUiState(), kUiBefore);
  EXPECT_TRUE(closeToTray);
}

TEST_F(SettingsFile, FirstSaveKeepsAnUnparsableFileBesideIt) {
  // The binary sample needs an explicit length, because its leading zero byte would otherwise end
  // the string at once. The last two are well-formed JSON, refused for their top-level kind and
  // for their depth.
  const std::string unparsable[] = {
      std::string("\x00\xFF{\"ports\":\x80", 12),
      R"({"ports":[{"name":"Typo"},]})",
      R"(["not","an","object"])",
      nested(600),
  };
  const std::u16string bad = path() + u".bad";
  for (const auto& bytes : unparsable) {
    SCOPED_TRACE(bytes.substr(0, 40));
    // An older copy is already in the way, and the new one has to replace it rather than give up.
    ASSERT_TRUE(platform::files().writeDurable(bad, "an older copy"));
    writeFile(bytes);
    Engine engine;
    loadSettings(engine, dir.u16());
    // The test raises the flag after the load, since without it the save would return before
    // keeping a copy.
    settingsLoaded = true;
    saveSettings(engine, dir.u16());
    EXPECT_EQ(readFile(bad), bytes);
    // 22 characters cover the text up to the opening bracket of the ports, enough to recognise a
    // file written by a save.
    EXPECT_EQ(readFile().substr(0, 22), R"({"version":1,"ports":[)");
    // Only the first save keeps a copy: later ones replace Korvel's own file.
    ASSERT_TRUE(platform::files().remove(bad));
    saveSettings(engine, dir.u16());
    EXPECT_FALSE(platform::files().exists(bad));
  }
}

TEST_F(SettingsFile, ParsableOrMissingFilesAreReplacedWithoutACopy) {
  // A file that is empty or holds only a byte-order mark does not parse either, but there is
  // nothing in it worth a copy.
  for (const std::string bytes : {"{\"ports\":[]}", "", "\xEF\xBB\xBF"}) {
    writeFile(bytes);
    Engine engine;
    loadSettings(engine, dir.u16());
    settingsLoaded = true;
    saveSettings(engine, dir.u16());
    EXPECT_FALSE(platform::files().exists(path() + u".bad"));
  }
}

// The real file system, except that reading one chosen file fails the way a
// file held open without sharing (a scanner or a sync tool at sign-in) does.
class ReadRefusingFiles final : public platform::FileSystem {
 public:
  explicit ReadRefusingFiles(std::u16string refused) : refused_(std::move(refused)) {}
  // Open to the test, which lifts the refusal halfway to play the moment when the other program
  // lets go of the file.
  bool refusing = true;

  std::optional<std::string> readAll(const std::u16string& path) override {
    // Only this one path fails and only for readAll; every other call goes to the disk, so the
    // test can inspect real results.
    if (refusing && path == refused_) return std::nullopt;
    return real().readAll(path);
  }
  std::optional<std::string> readOwnFile(const std::u16string& path) override { return real().readOwnFile(path); }
  bool writeDurable(const std::u16string& path, std::string_view bytes) override {
    return real().writeDurable(path, bytes);
  }
  bool replaceDurable(const std::u16string& path, std::string_view bytes) override {
    return real().replaceDurable(path, bytes);
  }
  bool exists(const std::u16string& path) override { return real().exists(path); }
  bool remove(const std::u16string& path) override { return real().remove(path); }
  bool copyIfAbsent(const std::u16string& from, const std::u16string& to) override {
    return real().copyIfAbsent(from, to);
  }
  bool createFolder(const std::u16string& path) override { return real().createFolder(path); }
  bool folderOpenToOthers(const std::u16string& path) override { return real().folderOpenToOthers(path); }

 private:
  // Asks for the real facility by type, because platform::files() leads back to this object while
  // it is installed, and the calls would never end.
  static platform::FileSystem& real() { return platform::realFacility<platform::FileSystem>(); }
  std::u16string refused_;
};

TEST_F(SettingsFile, FileThatCouldNotBeReadIsKeptLikeAnUnparsableOne) {
  writeFile(kLoopAFile);
  ReadRefusingFiles refusing(path());
  // Installed only after the file is written, and destroyed before the object it refers to, since
  // locals go in reverse order.
  platform::ScopedFacility<platform::FileSystem> scope(refusing);
  Engine engine;
  loadSettings(engine, dir.u16());
  ASSERT_TRUE(engine.portConfigs().empty());
  settingsLoaded = true;

  // Still unreadable: no copy can be made, so the user's ports stay put.
  saveSettings(engine, dir.u16());
  // Has to come before the checks, because readFile goes through platform::files() as well and
  // would report "<missing>".
  refusing.refusing = false;
  EXPECT_EQ(readFile(), kLoopAFile);
  EXPECT_FALSE(platform::files().exists(path() + u".bad"));

  // The failed load is still remembered, so this save first keeps the copy and only then writes
  // its own file.
  saveSettings(engine, dir.u16());
  EXPECT_EQ(readFile(path() + u".bad"), kLoopAFile);
  EXPECT_EQ(readFile().substr(0, 22), R"({"version":1,"ports":[)");
  // The engine loaded no ports, so its file cannot equal the one that was kept.
  EXPECT_NE(readFile(), kLoopAFile);
}

TEST_F(SettingsFile, UnparsableFileStaysUntilACopyCouldBeKept) {
  writeFile("{broken");
  Engine engine;
  loadSettings(engine, dir.u16());
  settingsLoaded = true;
  // A folder that holds something, where the copy goes, makes keeping it fail.
  std::filesystem::create_directories(dir.path() / "settings.json.bad" / "inside");
  // The copy cannot replace a folder that is not empty, so the save has to stop before it touches
  // the settings file.
  saveSettings(engine, dir.u16());
  EXPECT_EQ(readFile(), "{broken");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "settings.json.bad"));

  std::filesystem::remove_all(dir.path() / "settings.json.bad");
  // The earlier failure must not count as done: this save tries the copy again and then goes
  // ahead.
  saveSettings(engine, dir.u16());
  EXPECT_EQ(readFile(path() + u".bad"), "{broken");
  EXPECT_EQ(readFile().substr(0, 22), R"({"version":1,"ports":[)");
}

TEST_F(SettingsFile, NetworkSettingsAreStoredWithTheirPortOnlyOnceSet) {
  sim::ScopedSimNetwork net;
  const std::string withNetwork =
      R"({"version":1,"ports":[{"id":1,"name":"Loop A","enabled":true,"filters":{"clock":false,"sense":false,)"
      R"("sysex":false,"channels":65535},"joins":[],"network":{"on":true,"name":"Studio","port":5010,)"
      R"("bind":["10.9.9.9"],"allowLocal":true,"allow":["10.0.0.7"],"connect":[{"host":"10.0.0.2","port":5004}]}}],)"
      R"("guard":{"enabled":true,"maxRate":5000,"autoReopen":true},"closeToTray":true,"trayHintShown":false,"ui":{}})";
  // Written back as read, a port without them as before; the address to
  // listen on is not this machine's, and the settings stay all the same.
  for (const std::string& file : {withNetwork, std::string(kLoopAFile)}) {
    // The second file has no network member, and none may appear in it just because it was loaded
    // and saved.
    writeFile(file);
    Engine engine;
    loadSettings(engine, dir.u16());
    settingsLoaded = true;
    saveSettings(engine, dir.u16());
    EXPECT_EQ(readFile(), file);
  }

  // Members of the wrong kind keep their defaults; entries of the wrong
  // kind are skipped.
  writeFile(R"({"ports":[{"name":"Loop A","network":{"on":"yes","port":70000,"bind":"10.0.0.1",)"
            R"("allow":["10.0.0.7",7],"connect":[{"port":5006},{"host":"10.0.0.3","port":-1}]}}]})");
  Engine engine;
  loadSettings(engine, dir.u16());
  ASSERT_EQ(engine.portConfigs().size(), 1u);
  // Starts from the defaults, which "on", "port" and "bind" must still have: a text is no flag,
  // 70000 is above 65535, and a single text is no list. The entry without a host is dropped, while
  // the one with port -1 stays and gets 5004.
  network::NetworkConfig expected;
  expected.allow = {u"10.0.0.7"};
  expected.connect = {{u"10.0.0.3", 5004}};
  EXPECT_EQ(engine.portConfigs()[0].network, expected);
}

}  // namespace
}  // namespace korvel
