// Figures of korvel.exe under Wine, printed rather than checked: a timed
// pass or fail would only measure the machine. Disabled in the suite; run
// them with tests/wine/measure.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>
#include <thread>

#include "driver/system_library.h"
#include "wine_case.h"

namespace korvel::wine {
namespace {

namespace fs = std::filesystem;

// Times korvel.exe's start and its quit, and measures the processor time it uses while idle. The
// start and quit tests repeat their round with a fresh folder and process, collect milliseconds in
// a vector, and print them through median and figures. The idle test instead takes the difference
// of two readings on either side of a 60-second sleep, from both unixCpuSeconds and cpuSeconds.
// The assertions only make sure that a round got far enough for its figure to mean something.
double median(std::vector<double> values) {
  // The vector came by value, so sorting it leaves the caller's runs in the order they were made,
  // which is the order figures prints.
  std::sort(values.begin(), values.end());
  // Five runs give index 2 and three give index 1, the true middle. An even count would give the
  // upper of the two middle values.
  return values.empty() ? 0.0 : values[values.size() / 2];
}

std::string figures(const std::vector<double>& values) {
  std::string out;
  // Adding a half before the cut rounds to the nearest whole number: 12.6 becomes 13.1 and prints
  // as 13. This holds for values from zero up, as times are.
  for (double v : values) out += (out.empty() ? "" : ", ") + std::to_string(static_cast<int>(v + 0.5));
  return out;
}

double cpuSeconds(HANDLE process) {
  FILETIME created, ended, kernel, user;
  if (!::GetProcessTimes(process, &created, &ended, &kernel, &user)) return -1;
  auto seconds = [](const FILETIME& t) {
    // A FILETIME counts steps of 100 ns in two 32-bit halves, so ten million make a second. A high
    // half of 1 alone is 4294967296 steps, about 429.5 s.
    return static_cast<double>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

// Wine answers GetProcessTimes for another process with zeros, so the time
// is read where the kernel keeps it: /proc of the Unix processes, seen
// through Wine's drive for the root folder. `select` picks the processes by
// their command line and name, among the processes of this suite's Wine
// prefix; the result is seconds of user and system time.
double unixCpuSeconds(const std::function<bool(const std::string& cmdline, const std::string& name)>& select) {
  wchar_t prefix[1024];
  const DWORD n = ::GetEnvironmentVariableW(L"WINEPREFIX", prefix, 1024);
  // The call returns 0 for a missing variable and the size it needs when the buffer is too small.
  // In both cases the text is left empty, so the unfilled buffer is not read.
  const std::string ownPrefix = "WINEPREFIX=" + narrow(std::wstring(prefix, n < 1024 ? n : 0));
  double total = 0;
  std::error_code ec;
  // With the error code passed in, a folder that cannot be opened yields no entries instead of an
  // exception. The total is then 0, which the idle test catches with its check on the first
  // reading.
  for (const auto& entry : fs::directory_iterator("Z:\\proc", ec)) {
    const std::string pid = entry.path().filename().string();
    // Only the folders named by a number are processes; /proc holds many other entries.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = readFile(entry.path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    const std::string stat = readFile(entry.path() / "stat");
    // The name stands in brackets and may itself contain spaces and brackets, hence the first
    // opening and the last closing one: "7 (a) b) S" gives the name "a) b".
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (!select(cmdline, stat.substr(open + 1, close - open - 1))) continue;
    std::string environment = readFile(entry.path() / "environ");
    std::replace(environment.begin(), environment.end(), '\0', '\n');
    // The line breaks on both sides make the whole variable match, so a prefix /a does not accept
    // /a/b. The first variable has no break before it and needs the second test.
    if ((environment + "\n").find("\n" + ownPrefix + "\n") == std::string::npos &&
        environment.rfind(ownPrefix + "\n", 0) != 0)
      continue;
    // Skips the bracket and the space after it, so index 0 is the state, field 3 of the whole
    // line, and field n lands at index n - 3. The two times are in clock ticks, taken as 100 to
    // the second: 250 and 50 ticks add 3.0 s.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    std::vector<std::string> values;
    while (fields >> field) values.push_back(field);
    // utime and stime are fields 14 and 15 of the whole line, 12 and 13 here.
    if (values.size() > 12) total += (std::stod(values[11]) + std::stod(values[12])) / 100.0;
  }
  return total;
}

TEST(Performance, DISABLED_StartToFirstStatusFile) {
  std::vector<double> ms, window;
  for (int i = 0; i < 5; ++i) {
    CaseFolder folder;
    // The clock starts before the process is created, so the cost of creating it is part of the
    // figure.
    const auto begin = std::chrono::steady_clock::now();
    KorvelRun korvel(Deployment::get().withLoader, L" --tray", folder.environment(), Deployment::get().withLoader);
    ASSERT_TRUE(korvel.started());
    double windowMs = 0;
    for (;;) {
      // Zero means that the window has not been seen yet, so only its first sighting is recorded.
      // It is looked for before the file, so a pass that finds both still notes the window.
      if (windowMs == 0 && findTopLevel(korvel.pid(), L"VXKorvelWindow") != nullptr)
        windowMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
      if (fs::exists(folder.status())) break;
      ASSERT_LT(std::chrono::steady_clock::now() - begin, 10s);
      std::this_thread::sleep_for(2ms);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
    window.push_back(windowMs);
  }
  std::printf("start to main window: median %.0f ms (runs: %s ms)\n", median(window), figures(window).c_str());
  std::printf("start to first status file: median %.0f ms (runs: %s ms)\n", median(ms), figures(ms).c_str());
}

TEST(Performance, DISABLED_IdleCpuWithTheWindowHidden) {
  CaseFolder folder;
  // The fake web view without its folder: it creates the page and then
  // stays quiet, so only the program's own work is measured.
  Environment environment;
  for (auto& entry : folder.environment())
    if (entry.first != L"KORVEL_FAKE_WEBVIEW") environment.push_back(entry);
  KorvelRun korvel(Deployment::get().withLoader, L" --tray", environment, Deployment::get().withLoader);
  ASSERT_TRUE(waitUntil([&] { return fs::exists(folder.status()); }, 10s));
  // Lets the work of starting up die down, so that it does not count as idle time.
  std::this_thread::sleep_for(3s);
  // The folder's name alone is compared, so it does not matter how the command line writes the
  // path in front of it.
  const std::string deployed = narrow(Deployment::get().withLoader.parent_path().filename().wstring());
  auto isKorvel = [&](const std::string& cmdline, const std::string&) {
    return cmdline.find(deployed) != std::string::npos && cmdline.find("korvel.exe") != std::string::npos;
  };
  // The start of the name is enough, so a longer one such as wineserver64 counts too.
  auto isServer = [](const std::string&, const std::string& name) { return name.rfind("wineserver", 0) == 0; };
  const double before = unixCpuSeconds(isKorvel), serverBefore = unixCpuSeconds(isServer);
  const double windowsBefore = cpuSeconds(korvel.process());
  const auto begin = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(60s);
  const double after = unixCpuSeconds(isKorvel), serverAfter = unixCpuSeconds(isServer);
  const double windowsAfter = cpuSeconds(korvel.process());
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // A reading of zero means that no process matched, and the differences below would then say
  // nothing.
  ASSERT_GT(before, 0.0) << "korvel.exe not found under /proc";
  std::printf(
      "idle, window hidden, over %.1f s: korvel.exe %.2f s of CPU = %.3f %% of one core "
      "(wineserver meanwhile %.2f s = %.3f %%; GetProcessTimes says %.3f s)\n",
      wall, after - before, 100.0 * (after - before) / wall, serverAfter - serverBefore,
      100.0 * (serverAfter - serverBefore) / wall, windowsAfter - windowsBefore);
}

TEST(Performance, DISABLED_QuitWithSixtyFourOpenPorts) {
  std::vector<double> ms;
  // Ports open through the test build of the vdVirtualMIDI library.
  SystemLibrary library(Deployment::get().fakeVd);
  ASSERT_TRUE(library.ok());
  // The library is set up once, outside the loop. Each round's korvel is destroyed at the end of
  // its round, so the library outlives every run that uses it.
  for (int i = 0; i < 3; ++i) {
    CaseFolder folder;
    Environment environment = folder.environment();
    environment.push_back({L"KORVEL_ENGINE", L"vd"});
    KorvelRun korvel(Deployment::get().withLoader, L" --tray", environment, Deployment::get().withLoader);
    ASSERT_TRUE(waitUntil([&] { return readFile(folder.status()).rfind(R"({"running":true,)", 0) == 0; }, 10s));
    std::string adds;
    for (int n = 1; n <= 64; ++n) adds += R"({"cmd":"add","name":"Port )" + std::to_string(n) + "\"}\n";
    ASSERT_TRUE(folder.sendCommands(adds));
    ASSERT_TRUE(waitUntil(
        [&] { return readFile(folder.status()).find(R"("name":"Port 64","live":true)") != std::string::npos; }, 10s));
    // The command file is written here directly, so that the loop below can watch for the moment
    // it disappears.
    const fs::path command = folder.status().wstring() + L".cmd";
    ASSERT_TRUE(writeFileAtomic(command, "{\"cmd\":\"quit\"}\n"));
    while (fs::exists(command)) std::this_thread::sleep_for(1ms);
    // The file is looked at about every millisecond, so the clock starts roughly that close to the
    // moment the command was taken.
    const auto taken = std::chrono::steady_clock::now();
    ASSERT_TRUE(korvel.waitExit(10s));
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - taken).count());
  }
  std::printf("quit with 64 open ports, command taken to process end: median %.0f ms (runs: %s ms)\n", median(ms),
              figures(ms).c_str());
}

}  // namespace
}  // namespace korvel::wine
