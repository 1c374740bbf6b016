// A Korvel port in a network session with an independent peer, end to end:
// the headless program with its JACK port, a JACK client standing for a
// music program, and the npm package rtpmidi as the other side, all on
// 127.0.0.1. The page's ticks (over the browser host) show the session.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/jack_client.h"
#include "sim/jack_server.h"
#include "support/temp_dir.h"
#include "support/web_client.h"

// Runs real processes against each other and compares what comes out with what went in. The
// fixture holds a JACK server and a temporary home; a test writes settings there before it spawns
// the program, because the program gets its network from that file. Messages go from a JACK client
// through the program's port and its session to the child process, which reports them as JSON
// lines, and back the other way. Both process wrappers run a reader thread that stores what
// arrives under a mutex, and the tests poll those stores with a time limit instead of sleeping for
// fixed times.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
using korvel::sim::WebClient;

const std::string kProgram = std::string(KORVEL_PROGRAM_DIR) + "/korvel";
const fs::path kPeerScript = fs::path(KORVEL_SOURCE_DIR) / "tests" / "network" / "peer" / "peer.js";

// A file that is missing or still empty gives an empty string, so callers can poll for output that
// has not been written yet.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The condition is tried before the clock is looked at, so it runs at least once. A condition that
// blocks can stretch the wait past `limit`.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A UDP port pair nobody holds on 127.0.0.1, looked for from `from` on.
std::uint16_t freePair(std::uint16_t from) {
  // Steps of two keep the parity of `from`: 47004 and 47005 are tried first, then 47006 and 47007,
  // for at most 200 pairs.
  for (std::uint16_t port = from; port < from + 400; port += 2) {
    int fds[2] = {-1, -1};
    bool ok = true;
    // Both sockets stay open until both ports have been tried, since a session needs the two
    // neighbouring ports at the same time. After a failed bind `ok` stays false and the pair is
    // given up.
    for (int i = 0; i < 2; ++i) {
      fds[i] = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(port + i));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ok = ok && ::bind(fds[i], reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ::close(fds[0]);
    ::close(fds[1]);
    if (ok) return port;
  }
  // Zero stands for "no pair found"; SetUp checks for it before the port goes into the settings.
  return 0;
}

// Each call opens a socket of its own, so the datagram comes from a port the system picks and not
// from that of a peer in the session.
void sendUdp(std::uint16_t port, const Bytes& bytes) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::close(fd);
}

// The rtpmidi peer (tests/network/peer/peer.js) as a child process, spoken
// to in JSON lines.
class Peer {
 public:
  Peer(std::uint16_t port, const std::string& name) : port_(port) {
    int in[2], out[2];
    // Leaving here keeps `pid_` and `input_` at -1 and the reader unstarted, a state the
    // destructor copes with and started() reports as false.
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child must not keep the parent's ends: holding the write end of its own input, it would
    // never see that input end.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string node = "node", script = kPeerScript.string(), portText = std::to_string(port), nameText = name;
    char* argv[] = {node.data(), script.data(), portText.data(), nameText.data(), nullptr};
    if (posix_spawnp(&pid_, "node", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The parent has just closed its copies of the child's ends. With the write end of the output
    // still open here, read() would wait for ever after the child had gone, and the join in the
    // destructor with it.
    input_ = in[1];
    // The descriptor is captured by value and belongs to the thread from here on; read() closes
    // it.
    reader_ = std::thread([this, fd = out[0]] { read(fd); });
  }
  ~Peer() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    // The join comes after the kill, because the reader leaves its loop only when the child's end
    // of the pipe closes.
    if (reader_.joinable()) reader_.join();
  }

  bool started() const { return pid_ > 0; }
  std::uint16_t port() const { return port_; }
  void tell(const Json& command) {
    const std::string line = command.dump() + "\n";
    std::size_t at = 0;
    // A pipe may take only part of a long line, such as the one that carries 10000 messages, so
    // the rest is offered again from where the last write stopped.
    while (at < line.size()) {
      const ssize_t n = ::write(input_, line.data() + at, line.size() - at);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  }
  void connect(std::uint16_t korvelPort) { tell({{"op", "connect"}, {"port", korvelPort}}); }
  void send(const std::vector<Bytes>& messages, int rate) {
    Json list = Json::array();
    // Each message becomes a JSON array of numbers, so 90 3C 64 in hexadecimal travels as
    // [144,60,100]; read() turns the same form back into bytes.
    for (const Bytes& m : messages) list.push_back(m);
    tell({{"op", "send"}, {"messages", list}, {"rate", rate}});
  }
  // Says goodbye and waits for the process to end.
  bool end() {
    tell({{"op", "end"}});
    return eventually(
        [&] {
          int status = 0;
          if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
          // The process has been reaped, so its number may be given to another one; -1 keeps the
          // destructor from signalling it. After a time-out the number stays, and the destructor
          // kills the process.
          pid_ = -1;
          return true;
        },
        10s);
  }

  std::size_t count(const std::string& event) {
    std::lock_guard lock(lock_);
    std::size_t n = 0;
    for (const std::string& e : events_) n += e == event ? 1 : 0;
    return n;
  }
  bool waitFor(const std::string& event, std::size_t n = 1, std::chrono::milliseconds limit = 20s) {
    // Events are kept for the life of the object, so one that came before the call counts too, and
    // `n` is a total since the start, not a number of new events.
    return eventually([&] { return count(event) >= n; }, limit);
  }
  // Meant for polling: received() copies the whole list, which would be costly every 5 ms with
  // thousands of messages.
  std::size_t receivedCount() {
    std::lock_guard lock(lock_);
    return messages_.size();
  }
  std::vector<Bytes> received() {
    std::lock_guard lock(lock_);
    return messages_;
  }

 private:
  void read(int fd) {
    // One read can end in the middle of a line or bring several, so the unfinished tail stays here
    // until its newline comes.
    std::string pending;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        // The package's own log lines are not ours.
        Json e = Json::parse(pending.substr(0, end), nullptr, false);
        // The line is taken out before it is judged; otherwise the `continue` below would find the
        // same line again without end.
        pending.erase(0, end + 1);
        // Parsing without exceptions yields a discarded value for text that is not JSON, and that
        // is not an object either, so it is dropped here.
        if (!e.is_object() || !e.contains("ev") || !e["ev"].is_string()) continue;
        std::lock_guard lock(lock_);
        if (e["ev"] == "message") {
          messages_.push_back(e["data"].get<Bytes>());
        } else {
          events_.push_back(e["ev"].get<std::string>());
        }
      }
    }
    ::close(fd);
  }

  std::uint16_t port_;
  pid_t pid_ = -1;
  int input_ = -1;
  std::thread reader_;
  // Guards events_ and messages_, which the reader thread fills while the test reads them.
  std::mutex lock_;
  std::vector<std::string> events_;
  std::vector<Bytes> messages_;
};

// The headless program with its browser host; the test reads its ticks and
// sends its commands the way the page does.
class Korvel {
 public:
  // Spawns the program, waits for the address on its first output line, connects as a page and
  // starts the reader. A failure on the way returns early without a reader, which is what
  // started() tests.
  Korvel(const fs::path& home, const fs::path& page) : home_(home) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string v = *e;
      // Settings from the shell that runs the tests must not reach the program, or it could use
      // another home folder; the ones wanted are added below.
      if (v.rfind("KORVEL_", 0) != 0 && v.rfind("XDG_CONFIG_HOME=", 0) != 0) env.push_back(v);
    }
    env.push_back("KORVEL_HOME=" + home.string());
    env.push_back("KORVEL_STATUS=" + (home / "status.json").string());
    env.push_back("KORVEL_WEB=" + page.string());
    env.push_back("KORVEL_ENGINE=jack");
    // These pointers lead into the strings of `env`, so that list has to be complete first:
    // another push_back could move the strings.
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string program = kProgram, flag = "--web";
    char* argv[] = {program.data(), flag.data(), nullptr};
    const fs::path out = home / "korvel.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&pid_, kProgram.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    std::string text;
    // The lambda stores what it reads in `text`, so the last attempt is what gets parsed below,
    // even when the wait ran out.
    eventually([&] { return (text = readFile(out)).find('\n') != std::string::npos; }, 10s);
    const std::string line = text.substr(0, text.find('\n'));
    const std::string prefix = "http://127.0.0.1:";
    const std::size_t slash = line.find("/#");
    if (line.rfind(prefix, 0) != 0 || slash == std::string::npos) return;
    const auto port = static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size(), slash - prefix.size())));
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    client_ =
        std::make_unique<WebClient>(port, korvel::sim::Handshake{"", origin, "/ws?token=" + line.substr(slash + 2)});
    if (!client_->open()) return;
    client_->send(R"({"cmd":"ready"})");
    // Every tick is read as it comes, so that none queue up unread; the
    // newest port 1 network state is kept.
    reader_ = std::thread([this] {
      while (!stopping_.load()) {
        // Held during the whole read, so command() may wait up to the 200 ms limit. That limit
        // also bounds how late the thread notices stopping_.
        std::lock_guard use(clientLock_);
        const auto text = client_->read(200ms);
        if (!text) {
          // No text means either a quiet 200 ms or a closed connection; only the second ends the
          // thread, and the last state seen is then kept.
          if (!client_->open()) return;
          continue;
        }
        Json m = Json::parse(*text, nullptr, false);
        // Looking up a missing key in this object adds a null, and a null counts as empty, so a
        // tick without ports is skipped before its first port is used.
        if (!m.is_object() || m["type"] != "tick" || m["ports"].empty()) continue;
        // Taken while clientLock_ is held. Code that needs both must keep this order, or it can
        // deadlock with this thread.
        std::lock_guard lock(netLock_);
        running_ = m["running"] == true;
        live_ = m["ports"][0]["live"] == true;
        if (m.contains("engine") && m["engine"].contains("client") && m["engine"]["client"].is_string()) {
          jackClient_ = m["engine"]["client"].get<std::string>();
        }
        if (m["ports"][0].contains("net")) net_ = m["ports"][0]["net"];
      }
    });
  }
  ~Korvel() {
    // The reader has to be stopped and joined before client_ is reset, since it uses the client
    // without checking for null.
    stopping_ = true;
    if (reader_.joinable()) reader_.join();
    client_.reset();
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // SIGTERM gives the program ten seconds to end on its own; the kill afterwards keeps a hung
    // one from outliving the test.
    if (!eventually([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 10s)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return reader_.joinable(); }
  // Needs a program that has started(): client_ is null when no address line was read.
  void command(const Json& c) {
    std::lock_guard use(clientLock_);
    client_->send(c.dump());
  }
  // Port 1's network as the newest tick shows it, once `wanted` holds of
  // it or the limit has passed.
  Json waitForNet(const std::function<bool(const Json&)>& wanted, std::chrono::milliseconds limit = 20s) {
    Json last;
    eventually(
        [&] {
          // `wanted` runs under this lock, so it must not call methods of this class that take
          // netLock_.
          std::lock_guard lock(netLock_);
          last = net_;
          return !last.is_null() && wanted(last);
        },
        limit);
    // This is the newest state even when the limit passed, and null when no tick carried a
    // network, so the caller has to check what it got.
    return last;
  }
  Json connected(std::size_t n = 1) {
    return waitForNet([n](const Json& net) {
      std::size_t up = 0;
      // Entries in other states, such as a peer that has gone, stay in the list but are not
      // counted.
      for (const Json& p : net["participants"]) up += p["state"] == "connected" ? 1 : 0;
      return up >= n;
    });
  }
  std::string output() const { return readFile(home_ / "korvel.out"); }
  // The JACK client Korvel's ports belong to (a settings folder of its
  // own gives it a name of its own).
  std::string jackClient() {
    std::lock_guard lock(netLock_);
    return jackClient_;
  }
  // Until port 1 is open in JACK. A Korvel that started a moment before
  // the server answered it asks again, as "retry" from the page does.
  bool portLive() {
    const auto until = std::chrono::steady_clock::now() + 20s;
    auto retryAt = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < until) {
      bool running, live;
      {
        // The lock ends with this block, before command() takes clientLock_; holding both here
        // would reverse the reader's order.
        std::lock_guard lock(netLock_);
        running = running_;
        live = live_;
      }
      if (live) return true;
      // The first retry comes after two seconds at the earliest and then at most every two
      // seconds, and only while the engine is not running.
      if (!running && std::chrono::steady_clock::now() > retryAt) {
        command({{"cmd", "retry"}});
        retryAt = std::chrono::steady_clock::now() + 2s;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  fs::path home_;
  pid_t pid_ = -1;
  std::mutex clientLock_;  // one thread in the client at a time
  std::unique_ptr<WebClient> client_;
  std::atomic<bool> stopping_{false};
  std::thread reader_;
  std::mutex netLock_;  // guards net_, running_, live_ and jackClient_
  // Null until a tick shows port 1 with a network; a later tick without one leaves the old value.
  Json net_;
  bool running_ = false;
  bool live_ = false;
  std::string jackClient_;
};

// Notes, controllers, pitch bends and system exclusive of 3 bytes up to
// `longestSysex`, in one deterministic order.
// Where two runs of messages first part, for a failure to show.
std::string firstDifference(const std::vector<Bytes>& got, const std::vector<Bytes>& wanted) {
  // The common part is compared first, so a lost message shows as the place where the order
  // breaks. Messages must not be empty, as their first byte is printed.
  for (std::size_t i = 0; i < std::min(got.size(), wanted.size()); ++i) {
    if (got[i] != wanted[i]) {
      return "message " + std::to_string(i) + " of " + std::to_string(wanted.size()) + ": got " +
             std::to_string(got[i].size()) + " bytes starting " + std::to_string(got[i][0]) + ", wanted " +
             std::to_string(wanted[i].size()) + " starting " + std::to_string(wanted[i][0]);
    }
  }
  // An empty string means equal runs, which is what the tests compare with. Three right messages
  // where five were wanted give "got 3 of 5".
  return got.size() == wanted.size() ? ""
                                     : "got " + std::to_string(got.size()) + " of " + std::to_string(wanted.size());
}

// Every 50 messages hold one system exclusive, two pitch bends, three controllers and 44 notes.
// The seed is fixed, so the same arguments give the same list each time.
std::vector<Bytes> traffic(std::size_t count, std::size_t longestSysex) {
  std::vector<Bytes> out;
  std::uint32_t x = 12345;
  auto next = [&] {
    // Unsigned arithmetic wraps by definition, so the sequence is the same on every machine; the
    // mask keeps each value within 0 to 127, as MIDI data bytes must be.
    x = x * 1103515245u + 12345u;
    return (x >> 16) & 0x7F;
  };
  const std::size_t sizes[] = {3, 16, 300, 1000, 2500, 4000, 8192};
  std::size_t sysex = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t channel = static_cast<std::uint8_t>(i % 16);
    switch (i % 50) {
      case 7: {
        std::size_t size = sizes[sysex++ % (sizeof sizes / sizeof sizes[0])];
        // Sizes above the limit shrink to the smallest message instead of being left out, so the
        // count stays as asked: with a limit of 1000, the sizes 2500, 4000 and 8192 all become 3.
        if (size > longestSysex) size = 3;
        Bytes m(size, 0);
        m.front() = 0xF0;
        // The body depends on the message's index, so swapped messages of equal size differ:
        // message 7 with 3 bytes is F0 08 F7, message 57 would have 3A in the middle.
        for (std::size_t b = 1; b + 1 < size; ++b) m[b] = static_cast<std::uint8_t>((b + i) & 0x7F);
        m.back() = 0xF7;
        out.push_back(std::move(m));
        break;
      }
      case 11:
      case 31:
        // Values in braces are evaluated from left to right, so the two calls of next() fall in a
        // fixed order.
        out.push_back({static_cast<std::uint8_t>(0xE0 | channel), static_cast<std::uint8_t>(next()),
                       static_cast<std::uint8_t>(next())});
        break;
      case 13:
      case 23:
      case 43:
        out.push_back({static_cast<std::uint8_t>(0xB0 | channel), static_cast<std::uint8_t>(next()),
                       static_cast<std::uint8_t>(next())});
        break;
      default: {
        const std::uint8_t note = static_cast<std::uint8_t>(next());
        // Even messages are note-on, odd ones note-off: message 17 starts with 0x81. The note-on
        // velocity runs from 1 to 126, because a velocity of 0 would mean note-off.
        out.push_back({static_cast<std::uint8_t>((i % 2 ? 0x80 : 0x90) | channel), note,
                       static_cast<std::uint8_t>(i % 2 ? 0 : 1 + next() % 126)});
      }
    }
  }
  return out;
}

class NetworkEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kPeerScript.parent_path() / "node_modules" / "rtpmidi"))
        << "the test peer is not installed: run scripts/setup";
    ASSERT_TRUE(jack.started());
    fs::create_directories(home());
    fs::create_directories(page());
    std::ofstream(page() / "index.html") << "<!doctype html><title>test page</title>";
    korvelPort = freePair(47004);
    ASSERT_NE(korvelPort, 0);
  }

  fs::path home() const { return dir.path() / "home"; }
  fs::path page() const { return dir.path() / "page"; }

  // The settings file of a port "Loop A" with its network on; the guard
  // allows the tests' bursts.
  void writeSettings(const Json& network) {
    Json net = {{"on", true}, {"name", ""}, {"port", korvelPort}, {"bind", {"127.0.0.1"}}, {"allowLocal", false}};
    // A given key replaces the default value as a whole; lists are not merged.
    for (auto& [k, v] : network.items()) net[k] = v;
    const Json settings = {
        {"version", 1},
        {"ports", {{{"id", 1}, {"name", "Loop A"}, {"enabled", true}, {"joins", Json::array()}, {"network", net}}}},
        {"guard", {{"enabled", true}, {"maxRate", 100000}, {"autoReopen", true}}}};
    // The temporary stream closes at the end of this statement, so the file is complete before
    // start() spawns the program.
    std::ofstream(home() / "settings.json") << settings.dump();
  }

  std::unique_ptr<Korvel> start() {
    auto k = std::make_unique<Korvel>(home(), page());
    EXPECT_TRUE(k->started()) << k->output();
    return k;
  }

  // The music program's client, wired to Korvel's JACK port both ways.
  std::unique_ptr<korvel::sim::JackClient> music(Korvel& korvel) {
    EXPECT_TRUE(korvel.portLive()) << korvel.output();
    auto c = std::make_unique<korvel::sim::JackClient>("music");
    EXPECT_TRUE(c->ok());
    const std::string port = korvel.jackClient() + ":Loop A";
    // The ports may not be there at the first try, so both wires are retried; the second is tried
    // only when the first call succeeds.
    EXPECT_TRUE(
        eventually([&] { return c->connect(c->sendPort(), port) && c->connect(port + " out", c->recvPort()); }, 10s))
        << port << "\n"
        << korvel.output();
    return c;
  }

  static std::vector<Bytes> bytesOf(const std::vector<korvel::sim::JackClient::Event>& events) {
    std::vector<Bytes> out;
    for (const auto& e : events) out.push_back(e.bytes);
    return out;
  }

  // The folder and the server belong to the fixture, so they outlast the processes and clients a
  // test body holds as locals.
  korvel::sim::TempDir dir;
  korvel::sim::JackServer jack;
  std::uint16_t korvelPort = 0;
};

TEST_F(NetworkEndToEnd, KorvelInvitesThePeerAndTenThousandMessagesPassEachWayInOrder) {
  Peer peer(freePair(47200), "Peer");
  ASSERT_TRUE(peer.started());
  ASSERT_TRUE(peer.waitFor("ready"));
  writeSettings({{"connect", {{{"host", "127.0.0.1"}, {"port", peer.port()}}}}});
  auto korvel = start();
  auto client = music(*korvel);
  const Json net = korvel->connected();
  ASSERT_EQ(net["participants"].size(), 1u) << net.dump();
  // True because Korvel sent the invitation; the test where the peer invites expects false.
  EXPECT_EQ(net["participants"][0]["out"], true);
  ASSERT_TRUE(peer.waitFor("synced"));

  // From the music program through JACK, the port and the session to the
  // peer. The package does not put segments together, so the system
  // exclusive messages stay within what one packet carries (4095 bytes);
  // longer ones pass between Korvel's own sessions (tests/network).
  // A few hundred at a time: the package reads its socket no faster than
  // it writes a line per message, and has no journal to mend a packet that
  // overflowed its socket's buffer.
  const std::vector<Bytes> out = traffic(10000, 4000);
  constexpr std::size_t kInFlight = 300;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The first 300 messages go out without waiting, which also keeps the unsigned subtraction
    // below from wrapping. After that, message 1000 is sent only once 700 have arrived.
    if (i >= kInFlight) {
      ASSERT_TRUE(eventually([&] { return peer.receivedCount() >= i - kInFlight; }))
          << firstDifference(peer.received(), out);
    }
    client->send(out[i]);
  }
  ASSERT_TRUE(eventually([&] { return peer.receivedCount() >= out.size(); }, 60s))
      << firstDifference(peer.received(), out);
  EXPECT_EQ(firstDifference(peer.received(), out), "");

  // From the peer through the session and the port to the music program.
  // The package writes every message it has queued into one packet and
  // cannot segment, so its system exclusive stays within one packet.
  const std::vector<Bytes> back = traffic(10000, 1000);
  client->clear();  // what it sent came back out of the port to it too
  peer.send(back, 5000);
  ASSERT_TRUE(client->waitForReceived(back.size(), 60s)) << client->received().size() << " of " << back.size();
  EXPECT_EQ(firstDifference(bytesOf(client->received()), back), "");
  // The counters arrive with a tick, later than the messages do through JACK, so they are waited
  // for. msgOut equal to the number sent first shows that nothing was returned to the peer.
  const Json after = korvel->waitForNet([&](const Json& n) { return n["participants"][0]["msgIn"] == back.size(); });
  EXPECT_EQ(after["participants"][0]["msgIn"], back.size()) << after.dump();
  EXPECT_EQ(after["participants"][0]["msgOut"], out.size());
  EXPECT_EQ(after["malformed"], 0);
}

TEST_F(NetworkEndToEnd, ThePeerInvitesKorvelOnlyOnceItsAddressIsAllowed) {
  writeSettings({{"allow", {"127.0.0.9"}}});
  auto korvel = start();
  auto client = music(*korvel);
  Peer peer(freePair(47300), "Visitor");
  ASSERT_TRUE(peer.waitFor("ready"));
  peer.connect(korvelPort);
  const Json refused = korvel->waitForNet([](const Json& net) { return net["refused"] >= 1; });
  EXPECT_GE(refused["refused"], 1) << refused.dump();
  EXPECT_TRUE(refused["participants"].empty());

  korvel->command({{"cmd", "network"}, {"id", 1}, {"allow", {"127.0.0.1"}}});
  // The new list has to show in a tick before the next peer invites, or that invitation could
  // still meet the old one.
  korvel->waitForNet([](const Json& net) { return net["allow"] == Json{"127.0.0.1"}; });
  Peer again(freePair(47400), "Visitor");
  ASSERT_TRUE(again.waitFor("ready"));
  again.connect(korvelPort);
  const Json net = korvel->connected();
  ASSERT_EQ(net["participants"].size(), 1u) << net.dump();
  EXPECT_EQ(net["participants"][0]["out"], false);
  ASSERT_TRUE(again.waitFor("synced"));
  const std::vector<Bytes> messages = traffic(200, 300);
  again.send(messages, 0);
  ASSERT_TRUE(client->waitForReceived(messages.size(), 20s));
  EXPECT_EQ(firstDifference(bytesOf(client->received()), messages), "");
  for (const Bytes& m : messages) client->send(m);
  ASSERT_TRUE(eventually([&] { return again.receivedCount() >= messages.size(); }));
  EXPECT_EQ(firstDifference(again.received(), messages), "") << "and none of its own came back";
}

TEST_F(NetworkEndToEnd, APeerThatGoesAwayIsInvitedAgainWhenItComesBack) {
  const std::uint16_t peerPort = freePair(47500);
  auto peer = std::make_unique<Peer>(peerPort, "Peer");
  ASSERT_TRUE(peer->waitFor("ready"));
  writeSettings({{"connect", {{{"host", "127.0.0.1"}, {"port", peerPort}}}}});
  auto korvel = start();
  auto client = music(*korvel);
  ASSERT_EQ(korvel->connected()["participants"].size(), 1u);
  ASSERT_TRUE(peer->end());
  // The loss must be seen before a new peer starts; otherwise connected() below could be satisfied
  // by the state from before. The entry has to be still listed, as an empty list does not count.
  const Json gone = korvel->waitForNet(
      [](const Json& net) { return !net["participants"].empty() && net["participants"][0]["state"] != "connected"; });
  EXPECT_NE(gone["participants"][0]["state"], "connected") << gone.dump();

  // The new object is built before the old one is destroyed, so the two would compete for the same
  // ports if end() had not already ended the first process.
  peer = std::make_unique<Peer>(peerPort, "Peer");
  ASSERT_TRUE(peer->waitFor("ready"));
  ASSERT_EQ(korvel->connected()["participants"].size(), 1u);
  ASSERT_TRUE(peer->waitFor("synced"));
  const Bytes note = {0x90, 0x3C, 0x64};
  client->send(note);
  ASSERT_TRUE(eventually([&] { return peer->receivedCount() > 0; }));
  EXPECT_EQ(peer->received().front(), note);
}

TEST_F(NetworkEndToEnd, MalformedPacketsAreCountedAndLeaveTheSessionWorking) {
  Peer peer(freePair(47600), "Peer");
  ASSERT_TRUE(peer.waitFor("ready"));
  writeSettings({{"connect", {{{"host", "127.0.0.1"}, {"port", peer.port()}}}}});
  auto korvel = start();
  auto client = music(*korvel);
  ASSERT_EQ(korvel->connected()["participants"].size(), 1u);
  ASSERT_TRUE(peer.waitFor("synced"));

  // In the second packet the length field 8F FF asks for 0xFFF, that is 4095 bytes of commands,
  // where only two follow.
  const std::vector<Bytes> bad = {
      {0x80, 0x61, 0x00},                                                              // truncated
      {0x80, 0x61, 0, 9, 0, 0, 0, 0, 0, 0, 0, 1, 0x8F, 0xFF, 0x90, 0x3C},              // list longer than the packet
      {0x80, 0x61, 0, 9, 0, 0, 0, 0, 0, 0, 0, 1, 0x41, 0xF8, 0x2F, 0x00, 0x01, 0x00},  // journal promising 16 channels
      {0x80, 0x61, 0, 9, 0, 0, 0, 0, 0, 0, 0, 1, 0x05, 0x90, 0x3C, 0x64, 0x81, 0x81},  // delta time cut short
      {0xFF, 0xFF, 'C', 'K', 0, 0, 0, 1},                                              // clock exchange cut short
      {0xFF, 0xFF, 'Z', 'Z', 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1},                      // no such command
  };
  for (int round = 0; round < 50; ++round) {
    // Packets that start with 0x80 go to the second port of the pair in each round. Those that
    // start with 0xFF go there in even rounds and to the first port in odd ones, 25 times each.
    for (const Bytes& d : bad) sendUdp(static_cast<std::uint16_t>(korvelPort + (d[0] == 0xFF && round % 2 ? 0 : 1)), d);
  }
  const Json net = korvel->waitForNet([&](const Json& n) { return n["malformed"] >= 50 * bad.size(); });
  // Six packets in 50 rounds make 300, and the exact match shows that each was counted once and
  // that the peer's own traffic was not.
  EXPECT_EQ(net["malformed"], 50 * bad.size()) << net.dump();
  ASSERT_EQ(net["participants"].size(), 1u);
  EXPECT_EQ(net["participants"][0]["state"], "connected");

  const Bytes note = {0x91, 0x40, 0x50};
  client->send(note);
  ASSERT_TRUE(eventually([&] { return peer.receivedCount() > 0; }));
  EXPECT_EQ(peer.received().back(), note);
  // The note also comes back to the client that sent it. It is awaited and cleared here, so that
  // the next wait can only be met by the peer's controller.
  ASSERT_TRUE(client->waitForReceived(1, 10s));
  client->clear();
  const Bytes controller = {0xB1, 0x07, 0x22};
  peer.send({controller}, 0);
  ASSERT_TRUE(client->waitForReceived(1, 10s));
  EXPECT_EQ(client->received().back().bytes, controller);
}

}  // namespace
