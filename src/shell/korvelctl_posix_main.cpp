// korvelctl: drives a running Korvel from scripts and shells through its
// command file, and shows its status file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "base/text_files.h"
#include "platform/env.h"
#include "platform/text.h"
#include "shell/control_commands.h"
#include "shell/home_folder.h"
#include "shell/program_version.h"

namespace {

using namespace korvel;

// A status file older than this means Korvel is not running: a running
// Korvel rewrites it about once a second.
constexpr int kStaleSeconds = 5;
// How long a command waits for Korvel to take the previous batch.
constexpr int kWaitForCommandFileMs = 5000;
// How long korvelctl waits, after writing, for Korvel to take its command:
// Korvel reads the command file about once a second.
constexpr int kWaitForTakenMs = 3000;
// A Korvel that has just started writes its first status file within about
// a second; a missing or stale one is looked at again for this long.
constexpr int kWaitForStatusMs = 3000;
constexpr int kStatusLookMs = 100;

int fail(const std::string& message) {
  std::fprintf(stderr, "korvelctl: %s\n", message.c_str());
  return 1;
}

// Whether Korvel runs, judged by its status file; the reason when not.
bool korvelRunning(const std::string& statusPath, std::string& why) {
  struct stat st {};
  if (::stat(statusPath.c_str(), &st) != 0) {
    why = "Korvel is not running (no status file at " + statusPath +
          "; korvelctl looks where Korvel writes it: $KORVEL_STATUS, else status.json in its home folder).";
    return false;
  }
  const long age = static_cast<long>(std::time(nullptr) - st.st_mtime);
  if (age > kStaleSeconds) {
    why = "Korvel is not running (its status file " + statusPath + " is " + std::to_string(age) + " s old).";
    return false;
  }
  return true;
}

// Whether Korvel runs, waiting a little for one that is starting.
bool awaitKorvel(const std::string& statusPath, std::string& why) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitForStatusMs);
  while (!korvelRunning(statusPath, why)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kStatusLookMs));
  }
  return true;
}

// Waits until Korvel has taken the command file korvelctl linked (it is
// gone, or another writer's file has its name now).
int awaitTaken(const std::string& cmdPath, ino_t written) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitForTakenMs);
  for (;;) {
    struct stat st {};
    if (::stat(cmdPath.c_str(), &st) != 0 || st.st_ino != written) return 0;
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail("Korvel has not taken the command from " + cmdPath + " within " +
                  std::to_string(kWaitForTakenMs / 1000) + " s; it runs it once it does");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Puts one command line into the command file without ever replacing a file
// that Korvel has not read yet: the line goes into a finished temporary file
// first, which is then linked onto the command file's name, which fails
// while the name is taken. Unless `wait` is false, returns once Korvel has
// taken it.
int deliver(const std::string& statusPath, const std::u16string& line, bool wait) {
  const std::string cmdPath = statusPath + ".cmd";
  const std::string tmp = cmdPath + "." + std::to_string(::getpid()) + ".tmp";
  const std::u16string text = line + u"\n";
  if (!writeFileAtomic(utf8ToUtf16(tmp), text)) return fail("cannot write " + tmp);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitForCommandFileMs);
  for (;;) {
    if (::link(tmp.c_str(), cmdPath.c_str()) == 0) {
      struct stat st {};
      const bool known = ::stat(tmp.c_str(), &st) == 0;
      ::unlink(tmp.c_str());
      return wait && known ? awaitTaken(cmdPath, st.st_ino) : 0;
    }
    if (errno != EEXIST) {
      const int err = errno;
      ::unlink(tmp.c_str());
      return fail("cannot create " + cmdPath + ": " + std::strerror(err));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::unlink(tmp.c_str());
      return fail("Korvel has not taken its previous commands from " + cmdPath + " within " +
                  std::to_string(kWaitForCommandFileMs / 1000) + " s; is it stuck?");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (asksForVersion(args)) {
    std::fputs(versionLine("korvelctl").c_str(), stdout);
    return 0;
  }
  std::string statusPath;
  bool wait = true;
  for (;;) {
    if (args.size() >= 2 && args[0] == "--status") {
      statusPath = args[1];
      args.erase(args.begin(), args.begin() + 2);
    } else if (!args.empty() && args[0] == "--no-wait") {
      wait = false;
      args.erase(args.begin());
    } else {
      break;
    }
  }
  if (statusPath.empty()) {
    if (auto env = platform::envNonEmpty(u"KORVEL_STATUS", 4096)) {
      statusPath = utf16ToUtf8(*env);
    } else {
      statusPath = utf16ToUtf8(decideHomeFolder().dir) + "/status.json";
    }
  }

  const ControlRequest request = parseControlArguments(args);
  switch (request.kind) {
    case ControlRequest::Kind::Help: std::fputs(controlUsage().c_str(), stdout); return 0;
    case ControlRequest::Kind::Invalid:
      std::fprintf(stderr, "korvelctl: %s\n\n%s", request.message.c_str(), controlUsage().c_str());
      return 2;
    default: break;
  }

  std::string why;
  if (!awaitKorvel(statusPath, why)) return fail(why);
  if (request.kind == ControlRequest::Kind::Status) {
    const std::u16string status = readUtf8File(utf8ToUtf16(statusPath));
    if (request.json) {
      std::fputs((utf16ToUtf8(status) + "\n").c_str(), stdout);
    } else {
      std::fputs(formatStatusTable(status).c_str(), stdout);
    }
    return 0;
  }
  return deliver(statusPath, request.command, wait);
}
