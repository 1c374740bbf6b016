// korvel.exe with a port engine: the test build of the vdVirtualMIDI library
// in the prefix's system folder, so that ports open and go live.
#include <sstream>

#include "driver/system_library.h"
#include "wine_case.h"

namespace korvel::wine {
namespace {

// Drives korvel.exe with its port engine on and compares what the page, the tray tip and the
// status file say with the calls the library logged. The fixture sets the library up in its
// constructor, and each test checks library.ok() before it starts a run. startWithEngine hands the
// test's folder to the library through KORVEL_FAKE_VD, and libraryCalls reads vd.log back from
// that same folder, so the log belongs to one test alone.
class LivePorts : public WineCase {
 protected:
  LivePorts() : library(Deployment::get().fakeVd) {}
  // This body runs before the members are destroyed. Without it, library would go first, because
  // runs belongs to the base class and is destroyed after it.
  ~LivePorts() override {
    // The library can go only once no run has it loaded.
    for (auto& run : runs) run->end();
  }

  KorvelRun& startWithEngine(const std::wstring& arguments = L"") {
    return start(arguments, {{L"KORVEL_ENGINE", L"vd"}, {L"KORVEL_FAKE_VD", folder.path().wstring()}});
  }

  std::vector<std::string> libraryCalls(const std::string& prefix) const {
    std::vector<std::string> out;
    std::istringstream in(readFile(folder.path() / "vd.log"));
    for (std::string line; std::getline(in, line);)
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }

  SystemLibrary library;
};

TEST_F(LivePorts, TheHelloSaysTheEngineRuns) {
  ASSERT_TRUE(library.ok());
  startWithEngine();
  ASSERT_TRUE(waitUntil([&] { return !page.posted().empty(); }, 10s));
  EXPECT_EQ(
      page.posted().front(),
      R"({"type":"hello","running":true,"error":"",)"
      R"("sdkUrl":"https://www.tobias-erichsen.de/software/virtualmidi.html","sdkLabel":"Get the vdVirtualMIDI driver",)"
      R"("guard":{"enabled":true,"maxRate":5000,"autoReopen":true},"autostart":false,"closeToTray":true,)"
      R"("ui":{},"loopMidi":{"running":false,"ports":[]},"version":"1.0.0",)"
      R"("platform":"windows","engine":"vdVirtualMIDI"})");
}

TEST_F(LivePorts, TheTrayTipCountsTheOpenPorts) {
  ASSERT_TRUE(library.ok());
  startWithEngine();
  ASSERT_TRUE(statusShows(R"({"running":true,)")) << statusText();
  auto tipReads = [](const std::wstring& tip) {
    return waitUntil([&] { return trayIconsWithTip(tip).size() == 1; }, 5s);
  };
  EXPECT_TRUE(tipReads(L"Korvel \u2014 0 ports open"));
  ASSERT_TRUE(folder.sendCommands(R"({"cmd":"add","name":"One"})"
                                  "\n"));
  ASSERT_TRUE(statusShows(R"("name":"One","live":true)")) << statusText();
  // One port takes the singular, so the tip has to change its wording as well as its number.
  EXPECT_TRUE(tipReads(L"Korvel \u2014 1 port open"));
  ASSERT_TRUE(folder.sendCommands(R"({"cmd":"add","name":"Two"})"
                                  "\n"));
  ASSERT_TRUE(statusShows(R"("name":"Two","live":true)")) << statusText();
  EXPECT_TRUE(tipReads(L"Korvel \u2014 2 ports open"));
  EXPECT_EQ(libraryCalls("create ").size(), 2u);
}

TEST_F(LivePorts, QuitClosesSixtyFourOpenPortsWithinFourSeconds) {
  ASSERT_TRUE(library.ok());
  KorvelRun& korvel = startWithEngine(L" --tray");
  ASSERT_TRUE(statusShows(R"({"running":true,)")) << statusText();
  std::string adds;
  // One JSON command to a line, all sent as a single batch.
  for (int n = 1; n <= 64; ++n) adds += R"({"cmd":"add","name":"Port )" + std::to_string(n) + "\"}\n";
  ASSERT_TRUE(folder.sendCommands(adds));
  // The last name in the batch stands for all of them; the count of close lines below confirms the
  // 64.
  ASSERT_TRUE(statusShows(R"("name":"Port 64","live":true)")) << statusText();
  ASSERT_TRUE(folder.sendCommands(R"({"cmd":"quit"})"
                                  "\n"));
  DWORD code = 1;
  ASSERT_TRUE(korvel.waitExit(4s, &code));
  EXPECT_EQ(code, 0u);
  const auto closes = libraryCalls("close ");
  ASSERT_EQ(closes.size(), 64u);
  // Takes the last word of the last close line: no port may be left open after it.
  EXPECT_EQ(closes.back().substr(closes.back().rfind(' ') + 1), "open=0");
}

}  // namespace
}  // namespace korvel::wine
