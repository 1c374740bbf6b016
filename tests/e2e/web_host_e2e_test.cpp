// The headless program serving its page ("korvel --web") as a separate
// process, reached the way a browser reaches it: refusals of everything the
// host must not accept, each followed by a check that the program still
// serves its page; commands, hello and ticks; memory and ticks under many
// short connections and a client that stops reading; files in the page
// folder that would stall or leak; connections and frames of other local
// users beyond the caps; a second Korvel on the same settings.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/web_client.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using korvel::sim::Handshake;
using korvel::sim::httpStatus;
using korvel::sim::rawExchange;
using korvel::sim::WebClient;

const std::string kProgram = std::string(KORVEL_PROGRAM_DIR) + "/korvel";

// AddressSanitizer keeps freed memory in quarantine, so a program built
// with it grows without leaking.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A plain TCP connection to the host, for what no browser would send:
// connections that say nothing, WebSocket frames written by hand.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }

  bool sendAll(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Upgrades to a WebSocket with the token; true on "101".
  bool upgrade(std::uint16_t port, const std::string& token) {
    const std::string host = "127.0.0.1:" + std::to_string(port);
    if (!sendAll("GET /ws?token=" + token + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                 "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                 "Sec-WebSocket-Version: 13\r\n\r\n")) {
      return false;
    }
    std::string answer;
    while (answer.find("\r\n\r\n") == std::string::npos) {
      char c;
      if (!waitReadable(5s) || ::recv(fd_, &c, 1, 0) != 1) return false;
      answer += c;
    }
    return answer.rfind("HTTP/1.1 101", 0) == 0;
  }

  // Reads until the server ends the connection (true) or `limit` passes
  // (false); `mostPerSecond` is the most bytes that came in any one second.
  bool closedByServerCounting(std::chrono::milliseconds limit, std::size_t& mostPerSecond) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto windowStart = std::chrono::steady_clock::now();
    std::size_t inWindow = 0;
    mostPerSecond = 0;
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (now - windowStart >= 1s) {
        mostPerSecond = std::max(mostPerSecond, inWindow);
        inWindow = 0;
        windowStart = now;
      }
      if (now >= deadline) {
        mostPerSecond = std::max(mostPerSecond, inWindow);
        return false;
      }
      if (!waitReadable(100ms)) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
      inWindow += static_cast<std::size_t>(n);
    }
  }

  // Ends both directions, so that a thread blocked sending returns.
  void shutdown() { ::shutdown(fd_, SHUT_RDWR); }

  // Reads and drops whatever comes until the server ends the connection;
  // false when it is still open after `limit`.
  bool closedByServer(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !waitReadable(left)) return false;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
    }
  }

 private:
  bool waitReadable(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
  }

  int fd_;
  bool connected_ = false;
};

// A frame as a browser sends it: masked, here with an empty payload.
std::string emptyClientFrame(unsigned char firstByte) {
  return std::string{static_cast<char>(firstByte), '\x80'} + "abcd";
}

// The resident size of a process in kilobytes.
long residentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class WebHost : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(page() / "assets");
    std::ofstream(page() / "index.html") << "<!doctype html><title>test page</title>";
    std::ofstream(page() / "assets" / "app.js") << "let a = 1;";
    std::ofstream(dir_.path() / "secret.txt") << "not for pages";
    start();
  }
  void TearDown() override { stop(); }

  fs::path page() const { return dir_.path() / "page"; }
  fs::path home() const { return dir_.path() / "home"; }
  fs::path outputPath() const { return dir_.path() / "korvel.out"; }

  void start() {
    fs::create_directories(home());
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string v = *e;
      if (v.rfind("KORVEL_", 0) != 0 && v.rfind("XDG_CONFIG_HOME=", 0) != 0) env.push_back(v);
    }
    env.push_back("KORVEL_HOME=" + home().string());
    env.push_back("KORVEL_STATUS=" + (home() / "status.json").string());
    env.push_back("KORVEL_WEB=" + page().string());
    if (fixedPort_ != 0) env.push_back("KORVEL_WEB_PORT=" + std::to_string(fixedPort_));
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string program = kProgram, flag = "--web";
    // A lower descriptor limit, hard and soft, goes through the shell.
    std::string shell = "/bin/sh", dashC = "-c",
                script = "ulimit -n " + std::to_string(descriptorLimit_) + " && exec \"$0\" --web";
    char* direct[] = {program.data(), flag.data(), nullptr};
    char* limited[] = {shell.data(), dashC.data(), script.data(), program.data(), nullptr};
    char** argv = descriptorLimit_ != 0 ? limited : direct;
    fs::remove(outputPath());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ASSERT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    // The first line is the address to open: http://127.0.0.1:PORT/#TOKEN
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::string out;
    while (std::chrono::steady_clock::now() < deadline && out.find('\n') == std::string::npos) {
      std::this_thread::sleep_for(10ms);
      out = readFile(outputPath());
    }
    const std::string line = out.substr(0, out.find('\n'));
    const std::string prefix = "http://127.0.0.1:";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << out;
    const std::size_t slash = line.find("/#");
    ASSERT_NE(slash, std::string::npos) << line;
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size(), slash - prefix.size())));
    token_ = line.substr(slash + 2);
    EXPECT_EQ(token_.size(), 32u);  // 128 bits in hexadecimal
  }

  // Ends the program and answers its exit code.
  int stop(std::chrono::milliseconds limit = 8s) {
    if (pid_ <= 0) return -1;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool signalled = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (!signalled && limit == 8s) {
        ::kill(pid_, SIGTERM);
        signalled = true;
      }
      std::this_thread::sleep_for(20ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
  }
  // Waits for the program to end by itself.
  int waitForExit(std::chrono::milliseconds limit) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  Handshake good() const { return {"", origin(), "/ws?token=" + token_}; }

  // Reads until a message of `type` comes; nothing when none did in time.
  static std::optional<Json> readType(WebClient& c, const std::string& type, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto text =
          c.read(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      if (!text) return std::nullopt;
      Json m = Json::parse(*text, nullptr, false);
      if (m.is_object() && m["type"] == type) return m;
    }
    return std::nullopt;
  }

  // The program still serves its page, accepts a page, answers "ready"
  // with a hello and sends ticks.
  void expectStillWorks() {
    EXPECT_EQ(httpStatus(get("/")), 200);
    WebClient c(port_, good());
    ASSERT_TRUE(c.open()) << c.status();
    ASSERT_TRUE(c.send(R"({"cmd":"ready"})"));
    EXPECT_TRUE(readType(c, "hello").has_value());
    EXPECT_TRUE(readType(c, "tick").has_value());
    c.close();
  }

  std::string get(const std::string& target, const std::string& host = "") const {
    const std::string h = host.empty() ? "127.0.0.1:" + std::to_string(port_) : host;
    return rawExchange(port_, "GET " + target + " HTTP/1.1\r\nHost: " + h + "\r\nConnection: close\r\n\r\n");
  }

  korvel::sim::TempDir dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::uint16_t fixedPort_ = 0;
  rlim_t descriptorLimit_ = 0;  // 0: this process's own
  std::string token_;
};

TEST_F(WebHost, ServesThePageFolderAndNothingOutsideIt) {
  const std::string index = get("/");
  EXPECT_EQ(httpStatus(index), 200);
  EXPECT_NE(index.find("<title>test page</title>"), std::string::npos);
  EXPECT_NE(index.find("Content-Type: text/html"), std::string::npos);
  EXPECT_NE(get("/assets/app.js").find("let a = 1;"), std::string::npos);
  fs::create_symlink(dir_.path() / "secret.txt", page() / "link.txt");

  struct Case {
    const char* target;
    int status;
  } cases[] = {
      {"/../secret.txt", 404},
      {"/%2e%2e/secret.txt", 404},
      {"/assets/%2E%2E/%2e%2e/secret.txt", 404},
      {"/assets/..%2f..%2fsecret.txt", 404},
      {"/link.txt", 404},  // a link out of the folder
      {"/assets", 404},    // a folder, not listed
      {"/assets/", 404},   // no index.html there, not listed
      {"/missing.css", 404},
      {"/ws", 404},  // the WebSocket endpoint without an upgrade
      {"/index.html?x=1", 200},
  };
  for (const Case& c : cases) {
    const std::string answer = get(c.target);
    EXPECT_EQ(httpStatus(answer), c.status) << c.target;
    EXPECT_EQ(answer.find("not for pages"), std::string::npos) << c.target;
  }
  // Every answer, even a file, needs the right Host.
  EXPECT_EQ(httpStatus(get("/", "attacker.example:" + std::to_string(port_))), 403);
  EXPECT_EQ(httpStatus(rawExchange(port_, "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                              "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")),
            405);
  expectStillWorks();

  // Without a deployed page the program's own small page stands in.
  fs::remove(page() / "index.html");
  const std::string placeholder = get("/");
  EXPECT_EQ(httpStatus(placeholder), 200);
  EXPECT_NE(placeholder.find("its page has not been built"), std::string::npos);
  EXPECT_EQ(httpStatus(get("/assets/app.js")), 200);
}

TEST_F(WebHost, RefusesUpgradesWithoutTheTokenOrFromAnotherOrigin) {
  const std::string host = "127.0.0.1:" + std::to_string(port_);
  const std::string ws = "/ws?token=" + token_;
  std::string wrong = token_;
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  struct Case {
    const char* what;
    Handshake handshake;
  } cases[] = {
      {"missing token", {"", origin(), "/ws"}},
      {"empty token", {"", origin(), "/ws?token="}},
      {"wrong token", {"", origin(), "/ws?token=" + wrong}},
      {"token cut short", {"", origin(), "/ws?token=" + token_.substr(0, 31)}},
      {"missing Origin", {"", "", ws}},
      {"cross-site Origin", {"", "http://attacker.example", ws}},
      {"Origin of another port", {"", "http://127.0.0.1:1", ws}},
      {"https Origin", {"", "https://127.0.0.1:" + std::to_string(port_), ws}},
      {"rebound Host",
       {"attacker.example:" + std::to_string(port_), "http://attacker.example:" + std::to_string(port_), ws}},
      {"Host of another port", {"127.0.0.1:1", "http://127.0.0.1:1", ws}},
  };
  for (const Case& c : cases) {
    WebClient client(port_, c.handshake);
    EXPECT_FALSE(client.open()) << c.what;
    EXPECT_EQ(client.status(), 403) << c.what;
    expectStillWorks();
  }
  // localhost is the same machine under its other name.
  WebClient local(port_, {"localhost:" + std::to_string(port_), "http://localhost:" + std::to_string(port_), ws});
  EXPECT_TRUE(local.open());
}

TEST_F(WebHost, CutsOffOversizeFramesFloodsAndTalkThatIsNotHttp) {
  {
    WebClient big(port_, good());
    ASSERT_TRUE(big.open());
    // Exactly the limit passes (and is ignored as a command: not JSON).
    ASSERT_TRUE(big.send(std::string(1024 * 1024, 'x')));
    ASSERT_TRUE(big.send(R"({"cmd":"ready"})"));
    EXPECT_TRUE(readType(big, "hello").has_value());
    big.send(std::string(1024 * 1024 + 1, 'x'));
    EXPECT_TRUE(big.closedByServer());
  }
  expectStillWorks();
  {
    WebClient flood(port_, good());
    ASSERT_TRUE(flood.open());
    for (int i = 0; i < 1100 && flood.send(R"({"cmd":"nothing"})"); ++i) {
    }
    EXPECT_TRUE(flood.closedByServer());
  }
  expectStillWorks();
  for (const std::string& junk : {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11),
                                  std::string("HELLO KORVEL\r\n\r\n"), std::string(40000, 'A') + "\r\n\r\n",
                                  std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nabcde")}) {
    const std::string answer = rawExchange(port_, junk);
    EXPECT_NE(httpStatus(answer), 200) << answer.substr(0, 80);
    expectStillWorks();
  }
}

TEST_F(WebHost, CommandsActInOrderAndHelloGoesToThePageThatAsked) {
  WebClient a(port_, good());
  ASSERT_TRUE(a.open());
  ASSERT_TRUE(a.send(R"({"cmd":"ready"})"));
  ASSERT_TRUE(readType(a, "hello"));

  for (int i = 0; i < 5; ++i) ASSERT_TRUE(a.send(R"({"cmd":"add","name":"Port )" + std::to_string(i) + "\"}"));
  ASSERT_TRUE(a.send(R"({"cmd":"rename","id":1,"name":"First"})"));
  ASSERT_TRUE(a.send(R"({"cmd":"add","name":"First"})"));  // refused: the name is taken

  // A second page gets its own hello; the first one does not.
  WebClient b(port_, good());
  ASSERT_TRUE(b.open());
  ASSERT_TRUE(b.send(R"({"cmd":"ready"})"));
  ASSERT_TRUE(readType(b, "hello"));

  Json tick;
  bool refusedShown = false;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto text = a.read(2s);
    ASSERT_TRUE(text);
    const Json m = Json::parse(*text);
    ASSERT_NE(m["type"], "hello") << "the second page's hello reached the first";
    for (const auto& n : m["notices"]) refusedShown = refusedShown || n["kind"] == "error";
    if (m["ports"].size() == 5 && m["ports"][0]["name"] == "First" && refusedShown) {
      tick = m;
      break;
    }
  }
  ASSERT_EQ(tick["ports"].size(), 5u) << tick.dump();
  for (int i = 1; i < 5; ++i) EXPECT_EQ(tick["ports"][i]["name"], "Port " + std::to_string(i));

  // A settings change is shown to every page.
  ASSERT_TRUE(b.send(R"({"cmd":"settings","maxRate":50})"));
  for (WebClient* c : {&a, &b}) {
    const auto h = readType(*c, "hello");
    ASSERT_TRUE(h);
    EXPECT_EQ((*h)["guard"]["maxRate"], 200);
  }

  // "quit" from the page ends the program, which saves first.
  ASSERT_TRUE(a.send(R"({"cmd":"quit"})"));
  EXPECT_EQ(waitForExit(8s), 0);
  const std::string saved = readFile(home() / "settings.json");
  EXPECT_NE(saved.find("\"name\":\"First\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"maxRate\":200"), std::string::npos) << saved;
}

TEST_F(WebHost, StaysFlatUnderManyConnectionsAndAStalledClient) {
  // Big ticks, so that the stalled client's queue fills.
  {
    WebClient setup(port_, good());
    ASSERT_TRUE(setup.open());
    for (int i = 0; i < 64; ++i) {
      ASSERT_TRUE(setup.send(R"({"cmd":"add","name":"A long port name number )" + std::to_string(100 + i) + "\"}"));
    }
    ASSERT_TRUE(setup.send(R"({"cmd":"ready"})"));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::optional<Json> tick;
    while (std::chrono::steady_clock::now() < deadline) {
      tick = readType(setup, "tick");
      if (!tick || (*tick)["ports"].size() == 64) break;
    }
    ASSERT_TRUE(tick);
    ASSERT_EQ((*tick)["ports"].size(), 64u);
  }
  // Warm up the allocator before the first measurement.
  for (int i = 0; i < 20; ++i) {
    WebClient c(port_, good());
    c.send(R"({"cmd":"ready"})");
    readType(c, "hello");
  }
  const long before = residentKb(pid_);
  ASSERT_GT(before, 0);

  for (int i = 0; i < 200; ++i) {
    WebClient c(port_, good());
    ASSERT_TRUE(c.open()) << i;
    ASSERT_TRUE(c.send(R"({"cmd":"ready"})"));
    ASSERT_TRUE(readType(c, "hello")) << i;
    if (i % 2 == 0) c.close();  // the others just drop the connection
  }

  // A page that stops reading, with a small receive buffer so that it
  // backs up soon; another page keeps counting ticks meanwhile.
  Handshake small = good();
  small.receiveBuffer = 4096;
  WebClient stalled(port_, small);
  ASSERT_TRUE(stalled.open());
  ASSERT_TRUE(stalled.send(R"({"cmd":"ready"})"));
  WebClient watcher(port_, good());
  ASSERT_TRUE(watcher.open());
  ASSERT_TRUE(watcher.send(R"({"cmd":"ready"})"));
  ASSERT_TRUE(readType(watcher, "tick"));
  // The watching page goes on getting ticks, however slowly a busy machine
  // makes them (how many a second is a figure of web/e2e/measure-host.mjs).
  constexpr int kTicksWhileStalled = 300;
  for (int ticks = 0; ticks < kTicksWhileStalled;) {
    const auto text = watcher.read(2s);
    ASSERT_TRUE(text) << "no tick after " << ticks;
    if (text->rfind(R"({"type":"tick")", 0) == 0) ++ticks;
  }
  const long after = residentKb(pid_);
  std::printf("resident size %ld kB before, %ld kB after\n", before, after);
  if (!kAddressSanitizer) {
    EXPECT_LT(after - before, 2048);
  }

  // The stalled page was given only what fitted: once it reads again it
  // gets the little that was queued and then the new ticks, far fewer in
  // its first second than the 300 made while it stalled.
  int late = 0;
  const auto drain = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - drain < 1s && stalled.read(300ms)) ++late;
  std::printf("ticks the stalled page got in the second after it stalled: %d\n", late);
  EXPECT_LT(late, 250);
  expectStillWorks();
}

TEST_F(WebHost, FixedPortFromTheEnvironmentAndItsRefusalWhenTaken) {
  const std::uint16_t taken = port_;
  // A second Korvel with another home on the same port cannot serve.
  stop();
  fixedPort_ = taken;
  start();
  EXPECT_EQ(port_, taken);
  expectStillWorks();

  korvel::sim::TempDir other;
  std::string program = kProgram;
  const std::string command = "KORVEL_HOME=" + other.path().string() + " KORVEL_WEB_PORT=" + std::to_string(taken) +
                              " timeout 5 " + program + " --web >/dev/null 2>&1";
  EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 1);
  const std::string bad =
      "KORVEL_HOME=" + other.path().string() + " KORVEL_WEB_PORT=http timeout 5 " + program + " --web >/dev/null 2>&1";
  EXPECT_EQ(WEXITSTATUS(std::system(bad.c_str())), 1);
  expectStillWorks();
}

TEST_F(WebHost, RefusesDotFilesLinksFifosAndFilesOverTheLimit) {
  std::ofstream(page() / ".env") << "not for pages";
  std::ofstream(page() / ".secret") << "not for pages";
  fs::create_directories(page() / ".hidden_dir");
  std::ofstream(page() / ".hidden_dir" / "f.txt") << "not for pages";
  fs::create_symlink("assets/app.js", page() / "inside-link.js");  // a link, even one that stays inside
  { std::ofstream(page() / "huge.bin"); }
  // Sparse: it takes no room on the disk.
  ASSERT_EQ(::truncate((page() / "huge.bin").c_str(), std::int64_t{1} << 30), 0);
  ASSERT_EQ(::mkfifo((page() / "stall.js").c_str(), 0644), 0);
  const long before = residentKb(pid_);
  // The FIFO last: where it stalled the host, everything after it would too.
  for (const char* target :
       {"/.env", "/%2esecret", "/.hidden_dir/f.txt", "/inside-link.js", "/huge.bin", "/huge.bin", "/stall.js"}) {
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = get(target);
    EXPECT_EQ(httpStatus(answer), 404) << target;
    EXPECT_EQ(answer.find("not for pages"), std::string::npos) << target;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << target;
  }
  if (!kAddressSanitizer) {
    EXPECT_LT(residentKb(pid_) - before, 16 * 1024);
  }
  // Told once, as a notice: with no page connected, on standard output.
  const std::string told = "error: The page file huge.bin is larger than 8 MiB, so it is not served.\n";
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < deadline &&
         (out = readFile(outputPath())).find(told) == std::string::npos) {
    std::this_thread::sleep_for(20ms);
  }
  const std::size_t first = out.find(told);
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_EQ(out.find(told, first + 1), std::string::npos) << out;
  expectStillWorks();
}

// The value of an answer's header, nothing when it has none.
std::optional<std::string> header(const std::string& answer, const std::string& name) {
  const std::size_t at = answer.find("\r\n" + name + ": ");
  if (at == std::string::npos) return std::nullopt;
  const std::size_t from = at + name.size() + 4;
  return answer.substr(from, answer.find("\r\n", from) - from);
}

TEST_F(WebHost, EveryAnswerCarriesAContentSecurityPolicyThatForbidsFraming) {
  for (const char* target : {"/", "/assets/app.js", "/missing.css"}) {
    const auto policy = header(get(target), "Content-Security-Policy");
    ASSERT_TRUE(policy) << target;
    for (const char* directive : {"default-src 'self'", "script-src 'self'", "frame-ancestors 'none'"}) {
      EXPECT_NE(policy->find(directive), std::string::npos) << target << ": " << *policy;
    }
  }
  // The built-in page's inline script runs by a nonce of its answer alone.
  fs::remove(page() / "index.html");
  std::string nonces[2];
  for (std::string& nonce : nonces) {
    const std::string answer = get("/");
    const auto policy = header(answer, "Content-Security-Policy");
    ASSERT_TRUE(policy);
    EXPECT_NE(policy->find("frame-ancestors 'none'"), std::string::npos) << *policy;
    const std::size_t at = policy->find("script-src 'nonce-");
    ASSERT_NE(at, std::string::npos) << *policy;
    nonce = policy->substr(at + 18, policy->find('\'', at + 18) - at - 18);
    EXPECT_GE(nonce.size(), 16u);
    EXPECT_NE(answer.find("<script nonce=\"" + nonce + "\">"), std::string::npos);
  }
  EXPECT_NE(nonces[0], nonces[1]);
}

TEST_F(WebHost, ConnectionsBeyondTheCapsAreRefusedAtOnce) {
  // Connections that never show the token: 64 are held, the next closed.
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 64; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  for (int i = 0; i < 3; ++i) {
    RawConnection extra(port_);
    EXPECT_TRUE(extra.closedByServer(2s)) << i;
  }
  EXPECT_FALSE(idle.back()->closedByServer(200ms));
  idle.clear();

  // Pages that showed the token make room for others, up to 256 in all.
  std::vector<std::unique_ptr<RawConnection>> pages;
  for (int i = 0; i < 246; ++i) {
    // The server takes a moment to see the idle ones gone.
    ASSERT_TRUE(korvel::test::eventually([&] {
      auto c = std::make_unique<RawConnection>(port_);
      if (!c->upgrade(port_, token_)) return false;
      pages.push_back(std::move(c));
      return true;
    })) << i;
  }
  for (int i = 0; i < 10; ++i) idle.push_back(std::make_unique<RawConnection>(port_));
  RawConnection extra(port_);
  EXPECT_TRUE(extra.closedByServer(2s));
  EXPECT_FALSE(idle.back()->closedByServer(200ms));
  idle.clear();
  pages.clear();
  ASSERT_TRUE(korvel::test::eventually([&] { return httpStatus(get("/")) == 200; }));
  expectStillWorks();
}

TEST_F(WebHost, TheCommandStatusAndSettingsFilesWorkWhileOthersHoldEveryConnection) {
  // A low limit, so that connections held by another user would use up
  // every descriptor if nothing capped them.
  stop();
  descriptorLimit_ = 200;
  start();
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 300; ++i) held.push_back(std::make_unique<RawConnection>(port_));
  held.back()->closedByServer(3s);  // once the last is refused, all were seen

  { std::ofstream(home() / "cmd.tmp") << "{\"cmd\":\"add\",\"name\":\"Added while flooded\"}\n"; }
  fs::rename(home() / "cmd.tmp", home() / "status.json.cmd");
  EXPECT_TRUE(korvel::test::eventually(
      [&] { return readFile(home() / "status.json").find("Added while flooded") != std::string::npos; }, 5s))
      << readFile(home() / "status.json");
  EXPECT_TRUE(korvel::test::eventually(
      [&] { return readFile(home() / "settings.json").find("Added while flooded") != std::string::npos; }, 5s));
  held.clear();
  ASSERT_TRUE(korvel::test::eventually([&] { return httpStatus(get("/")) == 200; }));
  expectStillWorks();
}

TEST_F(WebHost, PingsAndEmptyContinuationFramesCountAgainstTheFrameCap) {
  auto repeated = [](const std::string& frame, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += frame;
    return out;
  };
  {
    // A text message begun with one masked byte, then never ended.
    const std::string begun = std::string{'\x01', '\x81'} + "abcd" + std::string(1, static_cast<char>('x' ^ 'a'));
    RawConnection client(port_);
    ASSERT_TRUE(client.upgrade(port_, token_));
    client.sendAll(begun + repeated(emptyClientFrame(0x00), 12000));  // the server may end it before the last byte
    EXPECT_TRUE(client.closedByServer(20s)) << "empty continuation frames";
  }

  // Pings, sent until the server ends the connection. The server answers
  // each with a two-byte pong before it reads on, so it meets them only as
  // fast as it answers: where it answers fewer than the cap's 10000 in a
  // second (a slow machine under the sanitizers), no flood reaches the cap,
  // and the case says nothing about it.
  constexpr std::size_t kFrameCap = 10000;
  std::string skipped;
  {
    RawConnection client(port_);
    ASSERT_TRUE(client.upgrade(port_, token_));
    const std::string pings = repeated(emptyClientFrame(0x89), 1000);
    std::atomic<bool> stop{false};
    std::thread sender([&] {
      while (!stop.load() && client.sendAll(pings)) {
      }
    });
    std::size_t mostPerSecond = 0;
    const bool closed = client.closedByServerCounting(20s, mostPerSecond);
    stop.store(true);
    client.shutdown();
    sender.join();
    const std::size_t pongs = mostPerSecond / 2;
    if (!closed && pongs < kFrameCap) {
      skipped = "the pings: the server answered at most " + std::to_string(pongs) +
                " in a second here, below the cap, so no flood could reach it";
    } else {
      EXPECT_TRUE(closed) << "pings: " << pongs << " answered in one second, and still open";
    }
  }
  expectStillWorks();
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

TEST_F(WebHost, ASecondKorvelOnTheSameSettingsNamesTheFirstAndItsAddress) {
  const std::string said =
      "Korvel already runs with the settings in " + home().string() + " (process " + std::to_string(pid_) + ")\n";
  for (const bool web : {true, false}) {
    const fs::path out = dir_.path() / "second.out", err = dir_.path() / "second.err";
    const std::string command = "KORVEL_HOME=" + home().string() + " timeout 10 " + kProgram + (web ? " --web" : "") +
                                " >" + out.string() + " 2>" + err.string();
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 3) << web;
    EXPECT_EQ(readFile(err), said) << web;
    // What the first one printed first, so a script that reads that line
    // opens the page of the Korvel that runs.
    EXPECT_EQ(readFile(out), web ? origin() + "/#" + token_ + "\n" : "") << web;
  }
  expectStillWorks();
}

}  // namespace
