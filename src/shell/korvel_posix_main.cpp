// The headless Korvel for Linux and every other build that is not Windows:
// the engine, its worker and the 33 ms periodic work without a window or a
// tray. Outside tools drive it through the command file and watch it through
// the status file (KORVEL_STATUS, else status.json in the home folder);
// notices go to standard output, one line each. With "--web" it also serves
// the page to a browser on the loopback address and prints the address to
// open.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json_reader.h"
#include "base/notices.h"
#include "base/request_flags.h"
#include "bridge/command_dispatch.h"
#include "engine/engine.h"
#include "engine/engine_worker.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "portengines/port_engine.h"
#include "settings/autostart.h"
#include "settings/migration.h"
#include "settings/settings_file.h"
#include "shell/home_folder.h"
#include "shell/periodic_work.h"
#include "shell/program_version.h"
#include "shell/start_options.h"
#include "shell/webhost/browser_host.h"
#include "shell/webhost/web_server.h"
#include "shell/webhost/web_token.h"
#include "traffic/status_file.h"

namespace {

using namespace korvel;

// The program's one engine, with static storage duration.
Engine engine;

std::atomic<bool> quitRequested{false};

void onSignal(int) { quitRequested.store(true); }

// No window and no page: quitting ends the loop, the tray tip is not
// shown, and the page's links and dialogs have nowhere to go.
class HeadlessHost final : public ShellHost {
 public:
  bool pageExists() override { return false; }
  void postToPage(const std::u16string&) override {}
  bool windowVisible() override { return false; }
  void destroyMainWindow() override { quitRequested.store(true); }
  platform::WindowHandle ownerWindow() override { return nullptr; }
  void setAutostart(bool on) override { korvel::setAutostart(on); }
  void setTrayTip(const std::u16string&) override {}
};

// The browser host's settings: the page folder and the port. Nothing, with
// the reason on standard error, when they cannot be used.
std::optional<webhost::ServerOptions> webOptions() {
  webhost::ServerOptions options;
  if (auto port = platform::envNonEmpty(u"KORVEL_WEB_PORT", 260)) {
    const std::string text = utf16ToUtf8(*port);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
      std::fprintf(stderr, "korvel: KORVEL_WEB_PORT must be a port number from 1 to 65535\n");
      return std::nullopt;
    }
    options.port = static_cast<std::uint16_t>(value);
  }
  if (auto folder = platform::envNonEmpty(u"KORVEL_WEB", 260)) {
    options.pageFolder = utf16ToUtf8(*folder);
  } else if (auto exe = platform::executablePath(4096)) {
    const std::string path = utf16ToUtf8(*exe);
    options.pageFolder = path.substr(0, path.rfind('/') + 1) + "web";
  }
  auto token = webhost::newToken();
  if (!token) {
    std::fprintf(stderr, "korvel: the system's random source cannot be read, so the page is not served\n");
    return std::nullopt;
  }
  options.token = std::move(*token);
  return options;
}

bool hasArgument(int argc, char** argv, const char* argument) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], argument) == 0) return true;
  }
  return false;
}

// Makes a folder and the folders above it.
void createFolders(const std::u16string& path) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at == path.size() || path[at] == u'/') platform::files().createFolder(path.substr(0, at));
  }
}

// One Korvel per home folder: an advisory lock on "korvel.lock" in it, held
// for the life of the process. The file names the process holding it and,
// while that one serves the page, the address to open, so that a second
// Korvel can tell the user where the first one is. The address carries the
// token, so the file is the user's alone.
class InstanceLock {
 public:
  // False when another process holds the lock; holderPid and
  // holderAddress then say what it wrote.
  bool take(const std::u16string& homeDir) {
    const std::string path = utf16ToUtf8(homeDir) + "/korvel.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return true;  // a folder we cannot write to must not keep Korvel from running
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      readHolder();
      return false;
    }
    struct stat st {};
    own_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && ::fchmod(fd_, 0600) == 0;
    write(std::to_string(::getpid()) + "\n");
    return true;  // the descriptor stays open until the end
  }

  void publishAddress(const std::string& address) { write(std::to_string(::getpid()) + "\n" + address + "\n"); }

  std::string holderPid;
  std::string holderAddress;

 private:
  void write(const std::string& text) {
    if (!own_ || ::ftruncate(fd_, 0) != 0) return;
    (void)!::pwrite(fd_, text.data(), text.size(), 0);
  }

  void readHolder() {
    std::string text;
    // The holder writes its lines right after it took the lock.
    for (int look = 0; look < 10 && text.find('\n') == std::string::npos; ++look) {
      if (look > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      char buffer[512];
      const ssize_t n = ::pread(fd_, buffer, sizeof buffer, 0);
      text.assign(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    const std::size_t end = text.find('\n');
    if (end == std::string::npos) return;
    holderPid = text.substr(0, end);
    const std::size_t next = text.find('\n', end + 1);
    if (next != std::string::npos && text.compare(end + 1, 7, "http://") == 0) {
      holderAddress = text.substr(end + 1, next - end - 1);
    }
  }

  int fd_ = -1;
  bool own_ = false;
};

// Every client of the browser host holds a descriptor; the host caps them
// below what the limit leaves, and the higher the limit the more of them
// may wait before one is refused.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Writes the queued notices as lines "kind: text". The empty "hello" that a
// retry sends the page (ask again for the settings) is said in words.
void printNotices() {
  for (const std::u16string& notice : notices().drain()) {
    const auto o = json::parseObject(notice);
    if (!o) continue;
    std::string kind = utf16ToUtf8(jsonString(*o, "kind"));
    std::string text = utf16ToUtf8(jsonString(*o, "text"));
    if (kind == "hello" && text.empty()) {
      kind = "ok";
      text = "The port engine is running.";
    }
    const std::string line = kind + ": " + text + "\n";
    std::fputs(line.c_str(), stdout);
  }
  std::fflush(stdout);
}

constexpr char kUsage[] =
    "usage: korvel [--web] [--tray]\n"
    "\n"
    "The headless Korvel: the engine and its ports without a window. Drive it\n"
    "with korvelctl, or through the command file beside its status file.\n"
    "With --web it serves its page to a browser on this machine and prints\n"
    "the address to open first, http://127.0.0.1:PORT/#TOKEN.\n"
    "\n"
    "  KORVEL_HOME    the folder of its settings, else $XDG_CONFIG_HOME/Korvel\n"
    "                 (else ~/.config/Korvel)\n"
    "  KORVEL_STATUS  the status file it writes about once a second, else\n"
    "                 status.json in that folder; commands are read from the\n"
    "                 same path with .cmd appended\n"
    "  KORVEL_TRACE   a trace file of its port steps\n"
    "  KORVEL_WEB     with --web: the page's folder, else web/ beside korvel\n"
    "  KORVEL_WEB_PORT  with --web: the port, else a free one\n"
    "\n"
    "A second Korvel for the same settings folder names the process that runs\n"
    "it (with --web it also prints that one's address) and ends with exit\n"
    "code 3.\n"
    "\n"
    "--version shows its version.\n"
    "--tray (like KORVEL_HIDDEN) starts the Windows program hidden and changes\n"
    "nothing here.\n";

}  // namespace

int main(int argc, char** argv) {
  if (asksForVersion(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc))) {
    std::fputs(versionLine("korvel").c_str(), stdout);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  const bool web = hasArgument(argc, argv, "--web");

  const HomeFolder home = decideHomeFolder();
  createFolders(home.dir);
  if (!home.given) migrateFromFennmoor(home.dir);
  InstanceLock instance;
  if (!instance.take(home.dir)) {
    const std::string process = instance.holderPid.empty() ? "" : " (process " + instance.holderPid + ")";
    std::fprintf(stderr, "Korvel already runs with the settings in %s%s\n", utf16ToUtf8(home.dir).c_str(),
                 process.c_str());
    // First on standard output, as this program would have printed its own.
    if (web && !instance.holderAddress.empty()) std::printf("%s\n", instance.holderAddress.c_str());
    return 3;
  }
  raiseDescriptorLimit();
  setPortEngineClientName(clientNameFor(home.dir, defaultHomeFolder()));
  // Korvel for Windows writes a status file only when asked; run by hand
  // here, it always does, so korvelctl finds it without any set-up.
  if (auto status = platform::envNonEmpty(u"KORVEL_STATUS", 260)) {
    statusPath = *status;
  } else {
    statusPath = home.dir + u"/status.json";
  }

  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<webhost::WebServer> server;
  std::string token;
  if (web) {
    auto options = webOptions();
    if (!options) return 1;
    token = options->token;
    server = std::make_unique<webhost::WebServer>(std::move(*options));
    std::string error;
    if (!server->start(error)) {
      std::fprintf(stderr, "korvel: cannot serve the page on 127.0.0.1: %s\n", error.c_str());
      return 1;
    }
  }

  auto worker = std::make_unique<EngineWorker>();
  HeadlessHost headless;
  std::unique_ptr<webhost::BrowserHost> browser;
  if (server) browser = std::make_unique<webhost::BrowserHost>(*server, [] { quitRequested.store(true); });
  ShellHost& host = browser ? static_cast<ShellHost&>(*browser) : headless;
  PeriodicWork work(engine, *worker, host, home.dir);
  work.postStartJob();
  if (server) {
    const std::string address =
        "http://127.0.0.1:" + std::to_string(static_cast<unsigned>(server->port())) + "/#" + token;
    instance.publishAddress(address);
    std::printf("%s\n", address.c_str());
    std::fflush(stdout);
  }

  const CommandContext context{engine, *worker, host};
  const auto period = std::chrono::milliseconds(kTimerMs);
  auto next = std::chrono::steady_clock::now() + period;
  while (!quitRequested.load()) {
    if (browser) {
      browser->dispatchUntil(context, next, quitRequested);
      if (quitRequested.load()) break;
    } else {
      std::this_thread::sleep_until(next);
    }
    next += period;
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now + period;  // a stall is not made up with a burst of ticks
    work.tick();
    // A connected page shows the notices; they stay queued for its ticks.
    if (!host.pageExists()) printNotices();
  }

  saveSettings(engine, home.dir);
  const bool stopped = work.shutdown();
  printNotices();
  // korvelctl takes a fresh status file for a running Korvel; one left
  // behind would have it hand commands to nobody for a few seconds and
  // report them as delivered.
  if (!statusPath.empty()) (void)platform::files().remove(statusPath);
  server.reset();
  if (!stopped) {
    // A port engine hangs while closing: end without waiting any longer.
    std::fflush(stdout);
    ::_exit(0);
  }
  worker.reset();
  return 0;
}
