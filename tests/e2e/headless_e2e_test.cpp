// The headless program and korvelctl as separate processes, the way a
// script drives them: a temporary home folder, the status file, commands,
// quitting, starting again, a second instance and SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "portengines/jack/jack_library.h"
#include "sim/jack_client.h"
#include "sim/jack_server.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

const std::string kProgramDir = KORVEL_PROGRAM_DIR;
const std::string kSourceDir = KORVEL_SOURCE_DIR;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Variables for a child: KORVEL_HOME and KORVEL_STATUS inside `home`.
std::vector<std::string> homeVariables(const fs::path& home) {
  return {"KORVEL_HOME=" + home.string(), "KORVEL_STATUS=" + (home / "status.json").string()};
}

// Starts a program with this process's environment less every KORVEL_ and
// XDG_CONFIG_HOME variable, plus `variables`; its standard output goes to a
// file.
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& variables,
          const fs::path& output) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string v = *e;
      if (v.rfind("KORVEL_", 0) != 0 && v.rfind("XDG_CONFIG_HOME=", 0) != 0) env.push_back(v);
    }
    env.insert(env.end(), variables.begin(), variables.end());
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore = {program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Process() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  void signal(int sig) { ::kill(pid_, sig); }
  // The exit code once the process ended within `limit`, or -1.
  int waitFor(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

class HeadlessKorvel : public ::testing::Test {
 protected:
  fs::path home() const { return dir_.path(); }
  fs::path statusPath() const { return home() / "status.json"; }
  fs::path settingsPath() const { return home() / "settings.json"; }
  fs::path outputPath() const { return home() / "korvel.out"; }

  std::unique_ptr<Process> startKorvel() {
    auto p = std::make_unique<Process>(kProgramDir + "/korvel", std::vector<std::string>{"--tray"},
                                       homeVariables(home()), outputPath());
    EXPECT_TRUE(p->started());
    return p;
  }

  int korvelctl(const std::vector<std::string>& args) {
    Process p(kProgramDir + "/korvelctl", args, homeVariables(home()), home() / "korvelctl.out");
    return p.waitFor(10s);
  }

  // Waits until the status document satisfies `ok`; the last document seen.
  Json waitForStatus(const std::function<bool(const Json&)>& ok, std::chrono::milliseconds limit = 8s) {
    return waitForStatusAt(statusPath(), ok, limit);
  }
  static Json waitForStatusAt(const fs::path& path, const std::function<bool(const Json&)>& ok,
                              std::chrono::milliseconds limit = 8s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Json last;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string text = readFile(path);
      Json doc = Json::parse(text, nullptr, false);
      if (doc.is_object()) {
        last = doc;
        if (ok(doc)) return doc;
      }
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "status never got there; last: " << last.dump();
    return last;
  }

  // The status document of the second file written after `since`: the
  // first may have been read out before then and written after.
  Json secondStatusSince(fs::file_time_type since, std::chrono::milliseconds limit = 8s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    fs::file_time_type seen = since;
    int written = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code ec;
      const auto at = fs::last_write_time(statusPath(), ec);
      if (!ec && at > seen) {
        seen = at;
        if (++written == 2) {
          Json doc = Json::parse(readFile(statusPath()), nullptr, false);
          if (doc.is_object()) return doc;
          --written;
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "no second status file within " << limit.count() << " ms";
    return Json();
  }

  static const Json* portNamed(const Json& status, const std::string& name) {
    for (const auto& p : status["ports"]) {
      if (p["name"] == name) return &p;
    }
    return nullptr;
  }

  korvel::sim::TempDir dir_;
};

TEST_F(HeadlessKorvel, IsDrivenByKorvelctlAndKeepsItsPortsAcrossRestarts) {
  auto korvel = startKorvel();
  Json status = waitForStatus([](const Json& s) { return s.contains("running"); });
  EXPECT_EQ(status["running"], false);  // no JACK server runs for it

  // A second instance for the same home folder says so and ends at once;
  // asked to serve the page, it has no address to give, since the first
  // serves none.
  {
    Process second(kProgramDir + "/korvel", {"--web"}, homeVariables(home()), home() / "second.out");
    EXPECT_EQ(second.waitFor(3s), 3);
    EXPECT_EQ(readFile(home() / "second.out"), "");
  }

  for (const char* name : {"Loop A", "Loop B", "Loop C"}) ASSERT_EQ(korvelctl({"add", name}), 0);
  status = waitForStatus([](const Json& s) { return s["ports"].size() == 3; });
  const int a = status["ports"][0]["id"], b = status["ports"][1]["id"], c = status["ports"][2]["id"];

  ASSERT_EQ(korvelctl({"rename", std::to_string(a), "Loop One"}), 0);
  ASSERT_EQ(korvelctl({"join", std::to_string(a), std::to_string(b), "on"}), 0);
  ASSERT_EQ(korvelctl({"enable", std::to_string(c), "off"}), 0);
  waitForStatus([](const Json& s) { return portNamed(s, "Loop One") != nullptr; });
  EXPECT_EQ(korvelctl({"status"}), 0);
  EXPECT_NE(readFile(home() / "korvelctl.out").find("Loop One"), std::string::npos);

  ASSERT_EQ(korvelctl({"quit"}), 0);
  EXPECT_EQ(korvel->waitFor(8s), 0);
  // Refused at once rather than left for whichever Korvel starts next.
  EXPECT_EQ(korvelctl({"add", "Late"}), 1);
  EXPECT_FALSE(fs::exists(home() / "status.json.cmd"));

  const Json saved = Json::parse(readFile(settingsPath()), nullptr, false);
  ASSERT_TRUE(saved.is_object()) << readFile(settingsPath());
  ASSERT_EQ(saved["ports"].size(), 3u);
  EXPECT_EQ(saved["ports"][0]["name"], "Loop One");
  EXPECT_EQ(saved["ports"][0]["joins"], Json::array({b}));
  EXPECT_EQ(saved["ports"][2]["enabled"], false);

  // The first line the program printed is the start error.
  const std::string out = readFile(outputPath());
  EXPECT_NE(out.substr(0, out.find('\n')).find("No JACK server is running."), std::string::npos) << out;

  // Started again, it has the same ports and joins.
  korvel = startKorvel();
  status = waitForStatus([](const Json& s) { return s.contains("ports") && s["ports"].size() == 3; });
  EXPECT_NE(portNamed(status, "Loop One"), nullptr);
  EXPECT_EQ(status["ports"][0]["id"], a);
  ASSERT_EQ(korvelctl({"quit"}), 0);
  EXPECT_EQ(korvel->waitFor(8s), 0);
  const Json again = Json::parse(readFile(settingsPath()), nullptr, false);
  EXPECT_EQ(again, saved);
}

TEST_F(HeadlessKorvel, EndsOnSigtermWithinFourSecondsAndSavesFirst) {
  auto korvel = startKorvel();
  waitForStatus([](const Json& s) { return s.contains("running"); });
  ASSERT_EQ(korvelctl({"add", "Kept"}), 0);
  waitForStatus([](const Json& s) { return portNamed(s, "Kept") != nullptr; });
  korvel->signal(SIGTERM);
  EXPECT_EQ(korvel->waitFor(4s), 0);
  EXPECT_NE(readFile(settingsPath()).find("\"name\":\"Kept\""), std::string::npos);
}

// The predecessor's settings file is taken over only by a Korvel in the
// default home folder ($XDG_CONFIG_HOME/Korvel), and only while it has none.
TEST_F(HeadlessKorvel, TakesOverThePredecessorsSettingsOnlyInTheDefaultHome) {
  const fs::path config = home() / "config";
  fs::create_directories(config / "Fennmoor");
  {
    std::ofstream(config / "Fennmoor" / "settings.json")
        << R"({"version":1,"ports":[{"id":4,"name":"From Fennmoor","enabled":true}]})";
  }
  const std::string xdg = "XDG_CONFIG_HOME=" + config.string();

  // With KORVEL_HOME given, the predecessor is left alone.
  {
    auto variables = homeVariables(home());
    variables.push_back(xdg);
    Process korvel(kProgramDir + "/korvel", {}, variables, outputPath());
    waitForStatus([](const Json& s) { return s.contains("ports"); });
    EXPECT_EQ(korvelctl({"quit"}), 0);
    EXPECT_EQ(korvel.waitFor(8s), 0);
    EXPECT_EQ(readFile(settingsPath()).find("From Fennmoor"), std::string::npos);
    EXPECT_FALSE(fs::exists(config / "Korvel"));
  }

  // In the default home folder it is copied and loaded.
  const fs::path defaultHome = config / "Korvel";
  const fs::path status = defaultHome / "status.json";
  Process korvel(kProgramDir + "/korvel", {}, {xdg, "KORVEL_STATUS=" + status.string()}, outputPath());
  const Json s = waitForStatusAt(status, [](const Json& d) { return d.contains("ports") && d["ports"].size() == 1; });
  EXPECT_EQ(s["ports"][0]["name"], "From Fennmoor");
  EXPECT_EQ(s["ports"][0]["id"], 4);
  korvel.signal(SIGTERM);
  EXPECT_EQ(korvel.waitFor(4s), 0);
  EXPECT_NE(readFile(defaultHome / "settings.json").find("From Fennmoor"), std::string::npos);
}

// With a JACK server of the test's own, the ports are real: a test client
// plays into one and another hears it, and the status file counts it.
TEST_F(HeadlessKorvel, MakesJackPortsThatCarryTraffic) {
  korvel::sim::JackServer server;
  ASSERT_TRUE(server.started());
  auto variables = homeVariables(home());
  variables.push_back("KORVEL_ENGINE=jack");
  Process korvel(kProgramDir + "/korvel", {}, variables, outputPath());
  Json status = waitForStatus([](const Json& s) { return s.contains("running") && s["running"] == true; });
  ASSERT_EQ(status["running"], true) << readFile(outputPath());

  ASSERT_EQ(korvelctl({"add", "Loop A"}), 0);
  status = waitForStatus([](const Json& s) {
    const Json* p = portNamed(s, "Loop A");
    return p != nullptr && (*p)["live"] == true;
  });
  const int id = (*portNamed(status, "Loop A"))["id"];
  // A settings folder of its own: a client name of its own.
  const std::string client = status["client"];
  EXPECT_EQ(client.rfind("Korvel-", 0), 0u) << client;

  korvel::sim::JackClient player("e2e-player"), listener("e2e-listener");
  ASSERT_TRUE(player.ok() && listener.ok());
  ASSERT_TRUE(player.connect(player.sendPort(), client + ":Loop A"));
  ASSERT_TRUE(listener.connect(client + ":Loop A out", listener.recvPort()));
  // JACK takes the connections into its running graph a few cycles later:
  // active sensing goes in until it comes out, and what Korvel counted of
  // it is read from a status file made after the last one went out.
  for (const auto until = std::chrono::steady_clock::now() + 10s;
       listener.received().empty() && std::chrono::steady_clock::now() < until;) {
    player.send({0xFE});
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(listener.received().empty());
  ASSERT_TRUE(player.waitForSent());
  const Json counted = secondStatusSince(fs::file_time_type::clock::now());
  ASSERT_NE(portNamed(counted, "Loop A"), nullptr) << counted.dump();
  const int probes = (*portNamed(counted, "Loop A"))["msgs"];
  listener.clear();

  for (std::uint8_t n = 0; n < 10; ++n) player.send({0x90, static_cast<std::uint8_t>(0x30 + n), 0x40});
  ASSERT_TRUE(listener.waitForReceived(10));
  EXPECT_EQ(listener.received()[9].bytes, (std::vector<std::uint8_t>{0x90, 0x39, 0x40}));

  status = waitForStatus([&](const Json& s) {
    const Json* p = portNamed(s, "Loop A");
    return p != nullptr && (*p)["msgs"] == probes + 10;
  });
  EXPECT_EQ((*portNamed(status, "Loop A"))["id"], id);
  ASSERT_EQ(korvelctl({"quit"}), 0);
  EXPECT_EQ(korvel.waitFor(8s), 0);
}

// Started by hand, with no KORVEL_STATUS, the program still writes its
// status file in its home folder, and korvelctl finds it there; a command
// given right after the start waits for the first status file.
TEST_F(HeadlessKorvel, StartedByHandItIsReachedThroughItsHomeFolder) {
  const std::vector<std::string> onlyHome = {"KORVEL_HOME=" + home().string()};
  Process korvel(kProgramDir + "/korvel", {}, onlyHome, outputPath());
  ASSERT_TRUE(korvel.started());
  Process add(kProgramDir + "/korvelctl", {"add", "Early"}, onlyHome, home() / "korvelctl.out");
  EXPECT_EQ(add.waitFor(10s), 0) << readFile(home() / "korvelctl.out");
  waitForStatus([](const Json& s) { return s.contains("ports") && portNamed(s, "Early") != nullptr; });
  Process quit(kProgramDir + "/korvelctl", {"quit"}, onlyHome, home() / "korvelctl.out");
  EXPECT_EQ(quit.waitFor(10s), 0);
  EXPECT_EQ(korvel.waitFor(8s), 0);
}

// How many lines of the program's output are exactly `line`.
int linesEqual(const std::string& output, const std::string& line) {
  int n = 0;
  std::istringstream in(output);
  for (std::string l; std::getline(in, l);) n += l == line ? 1 : 0;
  return n;
}

// The server stopped under Korvel looks from outside like a start without
// one, with the reason; each change is one notice; ports come back,
// including one added meanwhile.
TEST_F(HeadlessKorvel, AJackServerGoingAndComingIsToldAndItsPortsComeBack) {
  auto variables = homeVariables(home());
  variables.push_back("KORVEL_ENGINE=jack");
  korvel::sim::JackServer server;
  ASSERT_TRUE(server.started());
  server.kill();
  Process korvel(kProgramDir + "/korvel", {}, variables, outputPath());
  Json status = waitForStatus([](const Json& s) { return s.contains("error") && s["error"] != ""; });
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(status["error"], "No JACK server is running. Start JACK or PipeWire, then start Korvel again.");

  ASSERT_TRUE(server.start());
  ASSERT_EQ(korvelctl({"raw", R"({"cmd":"retry"})"}), 0);
  status = waitForStatus([](const Json& s) { return s["running"] == true; });
  EXPECT_EQ(status["engine"], "JACK");
  EXPECT_EQ(status["server"], server.name());
  ASSERT_EQ(korvelctl({"add", "Kept"}), 0);
  waitForStatus([](const Json& s) { return portNamed(s, "Kept") && (*portNamed(s, "Kept"))["live"] == true; });

  server.kill();
  const std::string stopped = "The JACK server stopped. Korvel's ports come back when it runs again.";
  status = waitForStatus([&](const Json& s) { return s["running"] == false && s["error"] == stopped; });
  EXPECT_EQ((*portNamed(status, "Kept"))["live"], false);
  ASSERT_EQ(korvelctl({"status"}), 0);
  EXPECT_NE(readFile(home() / "korvelctl.out").find(stopped), std::string::npos);
  ASSERT_EQ(korvelctl({"add", "Added meanwhile"}), 0);
  // A retry now says why it does not run, not that it runs again.
  ASSERT_EQ(korvelctl({"raw", R"({"cmd":"retry"})"}), 0);

  ASSERT_TRUE(server.start());
  status = waitForStatus([](const Json& s) {
    const Json* kept = portNamed(s, "Kept");
    const Json* added = portNamed(s, "Added meanwhile");
    return s["running"] == true && kept && (*kept)["live"] == true && added && (*added)["live"] == true;
  });
  EXPECT_EQ(status["error"], "");

  ASSERT_EQ(korvelctl({"quit"}), 0);
  EXPECT_EQ(korvel.waitFor(8s), 0);
  const std::string out = readFile(outputPath());
  EXPECT_EQ(linesEqual(out, "ok: The port engine is running."), 1) << out;
  EXPECT_EQ(out.find("hello:"), std::string::npos) << out;
  EXPECT_EQ(linesEqual(out, "error: " + stopped), 2) << out;  // the server's going, and the retry
  EXPECT_EQ(linesEqual(out, "info: The JACK server is running again. Korvel's ports are back."), 1) << out;
}

// Two Korvels on one server, with settings folders of their own: each keeps
// its client name however often the server restarts, so a patchbay that
// wires by name never swaps them.
TEST_F(HeadlessKorvel, TwoKorvelsKeepTheirClientNamesAcrossServerRestarts) {
  korvel::sim::JackServer server;
  ASSERT_TRUE(server.started());
  // One in the default folder, one in another.
  const fs::path config = home() / "config";
  const fs::path other = home() / "other";
  fs::create_directories(other);
  const fs::path statusA = home() / "a.json";
  const fs::path statusB = other / "status.json";
  Process a(kProgramDir + "/korvel", {},
            {"XDG_CONFIG_HOME=" + config.string(), "KORVEL_STATUS=" + statusA.string(), "KORVEL_ENGINE=jack"},
            home() / "a.out");
  Process b(kProgramDir + "/korvel", {},
            {"KORVEL_HOME=" + other.string(), "KORVEL_STATUS=" + statusB.string(), "KORVEL_ENGINE=jack"},
            home() / "b.out");
  auto ctl = [&](const fs::path& status, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--status", status.string()};
    all.insert(all.end(), args.begin(), args.end());
    return korvelctl(all);
  };
  auto portLive = [](const Json& s) {
    return s["running"] == true && portNamed(s, "P") && (*portNamed(s, "P"))["live"] == true;
  };
  waitForStatusAt(statusA, [](const Json& s) { return s["running"] == true; });
  waitForStatusAt(statusB, [](const Json& s) { return s["running"] == true; });
  ASSERT_EQ(ctl(statusA, {"add", "P"}), 0);
  ASSERT_EQ(ctl(statusB, {"add", "P"}), 0);
  const std::string nameA = waitForStatusAt(statusA, portLive)["client"];
  const std::string nameB = waitForStatusAt(statusB, portLive)["client"];
  EXPECT_EQ(nameA, "Korvel");
  EXPECT_EQ(nameB.rfind("Korvel-", 0), 0u) << nameB;

  for (int restart = 0; restart < 3; ++restart) {
    server.kill();
    waitForStatusAt(statusA, [](const Json& s) { return s["running"] == false; });
    waitForStatusAt(statusB, [](const Json& s) { return s["running"] == false; });
    ASSERT_TRUE(server.start());
    EXPECT_EQ(waitForStatusAt(statusA, portLive, 10s)["client"], nameA) << "restart " << restart;
    EXPECT_EQ(waitForStatusAt(statusB, portLive, 10s)["client"], nameB) << "restart " << restart;
    korvel::sim::JackClient probe("e2e-probe");
    ASSERT_TRUE(probe.ok());
    EXPECT_TRUE(probe.connect(nameA + ":P out", probe.recvPort())) << "restart " << restart;
    EXPECT_TRUE(probe.connect(nameB + ":P out", probe.recvPort())) << "restart " << restart;
  }
  EXPECT_EQ(ctl(statusA, {"quit"}), 0);
  EXPECT_EQ(ctl(statusB, {"quit"}), 0);
  EXPECT_EQ(a.waitFor(8s), 0);
  EXPECT_EQ(b.waitFor(8s), 0);
}

// A command has taken effect, or is about to, when korvelctl returns: a
// script may send through a join it has just made.
TEST_F(HeadlessKorvel, KorvelctlReturnsOnceKorvelHasTakenTheCommand) {
  auto korvel = startKorvel();
  waitForStatus([](const Json& s) { return s.contains("running"); });
  const fs::path cmd = home() / "status.json.cmd";
  ASSERT_EQ(korvelctl({"add", "First"}), 0);
  EXPECT_FALSE(fs::exists(cmd));

  // Korvel held still: --no-wait returns with the command still waiting,
  // and a command that is not taken within 3 s is said to be waiting.
  korvel->signal(SIGSTOP);
  EXPECT_EQ(korvelctl({"--no-wait", "add", "Second"}), 0);
  EXPECT_TRUE(fs::exists(cmd));
  korvel->signal(SIGCONT);
  ASSERT_EQ(korvelctl({"add", "Third"}), 0);
  EXPECT_FALSE(fs::exists(cmd));
  korvel->signal(SIGSTOP);
  EXPECT_EQ(korvelctl({"add", "Fourth"}), 1);
  korvel->signal(SIGCONT);
  waitForStatus([](const Json& s) { return s["ports"].size() == 4; });
  ASSERT_EQ(korvelctl({"quit"}), 0);
  EXPECT_EQ(korvel->waitFor(8s), 0);
}

// Whether a server of the name JACK_DEFAULT_SERVER gives answers now.
bool serverAnswers() {
  auto& jack = korvel::jack::jackLibrary();
  korvel::jack::Status status = 0;
  korvel::jack::Client* c = jack.load() ? jack.clientOpen("e2e-ask", korvel::jack::kNoStartServer, &status) : nullptr;
  if (c != nullptr) jack.clientClose(c);
  return c != nullptr;
}

// The README's run command on a machine without a JACK server: one with the
// dummy back end for the run, stopped when Korvel ends; with a server
// running, nothing is started.
TEST_F(HeadlessKorvel, WithJackStartsAServerOnlyWhenNoneAnswersAndStopsItAfter) {
  const std::string withJack = kSourceDir + "/scripts/with-jack";
  // A name of this test's own, for the server it starts and the one it finds.
  const std::string name = "korvel-test-with-jack-" + std::to_string(::getpid());
  ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
  const std::vector<std::string> sawServer = {"sh", "-c", "jack_lsp >/dev/null 2>&1 && exit 7; exit 1"};
  {
    Process run(withJack, sawServer, {}, home() / "none.out");
    EXPECT_EQ(run.waitFor(20s), 7) << readFile(home() / "none.out");
    EXPECT_NE(readFile(home() / "none.out").find("one was started for this run"), std::string::npos);
    EXPECT_FALSE(serverAnswers()) << "the server outlived the run";
  }
  {
    korvel::sim::JackServer running;  // sets its own name for the run
    ASSERT_TRUE(running.started());
    Process run(withJack, sawServer, {}, home() / "running.out");
    EXPECT_EQ(run.waitFor(20s), 7);
    EXPECT_EQ(readFile(home() / "running.out").find("started"), std::string::npos);
    EXPECT_TRUE(serverAnswers());
  }
  // Korvel under it, ended with Ctrl+C: its ports were live, it saves, and
  // the server goes after it.
  auto variables = homeVariables(home());
  variables.push_back("KORVEL_ENGINE=jack");
  Process run(withJack, {kProgramDir + "/korvel"}, variables, outputPath());
  waitForStatus([](const Json& s) { return s.contains("running") && s["running"] == true; }, 15s);
  ASSERT_EQ(korvelctl({"add", "Live"}), 0);
  waitForStatus([](const Json& s) { return portNamed(s, "Live") && (*portNamed(s, "Live"))["live"] == true; });
  run.signal(SIGINT);
  EXPECT_EQ(run.waitFor(20s), 0) << readFile(outputPath());
  EXPECT_NE(readFile(settingsPath()).find("\"Live\""), std::string::npos);
  EXPECT_FALSE(serverAnswers());
  ::unsetenv("JACK_DEFAULT_SERVER");
}

TEST_F(HeadlessKorvel, KorvelctlSaysWhenKorvelIsNotRunning) {
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(korvelctl({"add", "Nobody"}), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 3s) << "a starting Korvel is given 3 s";
  EXPECT_FALSE(fs::exists(home() / "status.json.cmd"));
}

}  // namespace
