#include "sim/jack_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "portengines/jack/jack_library.h"

extern char** environ;

namespace korvel::sim {

namespace {

using namespace std::chrono_literals;

std::optional<std::string> getVariable(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

void putVariable(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace

JackServer::JackServer(bool realtime) : realtime_(realtime) {
  static std::atomic<int> serial{0};
  name_ = "korvel-test-" + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1));
  previousServer_ = getVariable("JACK_DEFAULT_SERVER");
  previousReservation_ = getVariable("JACK_NO_AUDIO_RESERVATION");
  ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
  ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
  start();
}

JackServer::~JackServer() {
  // JACK keeps a machine-wide table of at most eight servers, and a killed
  // one keeps its entry until a server of the same name starts: one more
  // start, ended cleanly, gives the entry back.
  if (killed_ && pid_ <= 0) start();
  if (pid_ > 0) {
    // A server ended by force keeps its entry too; one that waits on a
    // client gone without closing takes five seconds to end.
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 750; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    if (pid_ > 0) kill();
  }
  putVariable("JACK_DEFAULT_SERVER", previousServer_);
  putVariable("JACK_NO_AUDIO_RESERVATION", previousReservation_);
}

void JackServer::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  killed_ = true;
}

bool JackServer::start() {
  if (pid_ > 0) return true;
  const std::string rate = std::to_string(kSampleRate), period = std::to_string(kPeriod);
  // Synchronous: each cycle waits for every client. In the default mode a
  // client that a busy machine schedules late misses its cycle, and what
  // was in its input buffers then is gone; the tests count every message.
  std::vector<std::string> args = {
      "jackd", realtime_ ? "--realtime" : "--no-realtime", "--sync", "-n", name_, "-d", "dummy", "-r", rate, "-p",
      period};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (posix_spawnp(&pid_, "jackd", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pid_ <= 0) return false;
  if (!answers(10s)) {
    kill();
    return false;
  }
  return true;
}

bool JackServer::answers(std::chrono::milliseconds limit) {
  auto& jack = jack::jackLibrary();
  if (!jack.load()) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    jack::Status status = 0;
    if (jack::Client* c = jack.clientOpen("korvel-probe", jack::kNoStartServer, &status)) {
      jack.clientClose(c);
      return true;
    }
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

}  // namespace korvel::sim
