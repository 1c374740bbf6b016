// Start, second start, hiding to the tray, quitting: korvel.exe's life as
// the desktop and the files around it show it.
#include <shlobj.h>

#include <thread>

#include "wine_case.h"

namespace korvel::wine {
namespace {

namespace fs = std::filesystem;

// Puts korvel.exe through starts, closings and session ends from outside, with window messages,
// command files and changes to its settings, and judges it by its windows, its files, the tray and
// the page's log. Most tests first wait for the status file, because a message sent during
// start-up would prove little. settingsWithUi supplies the text that several tests write before
// the start and later compare with the saved file byte for byte. Runs that need another home are
// built by hand and added to runs beside those that start() makes.
const char kBalloonText[] = "It's down here in the tray. Right-click it to quit.";

// Builds a whole settings file in the exact form korvel.exe saves it, with ui pasted in as raw
// JSON. Its values differ from those the hello in live_ports_test.cpp expects, such as maxRate
// 1200 against 5000, so a save that lost them would show. closeToTray is false here, so WM_CLOSE
// quits a program started with this text, and the quoted name tests the escaping.
std::string settingsWithUi(const std::string& ui) {
  return R"({"version":1,"ports":[)"
         R"({"id":1,"name":"Loop A","enabled":true,"filters":{"clock":true,"sense":false,"sysex":true,"channels":255},"joins":[2]},)"
         R"({"id":2,"name":"Loop \"B\"","enabled":false,"filters":{"clock":false,"sense":true,"sysex":false,"channels":65535},"joins":[]}],)"
         R"("guard":{"enabled":false,"maxRate":1200,"autoReopen":false},"closeToTray":false,"trayHintShown":true,"ui":)" +
         ui + "}";
}

using Lifecycle = WineCase;

TEST_F(Lifecycle, WritesTheStatusFileWhenAsked) {
  start();
  // The whole text is compared, so a field added, dropped or moved fails the test as well as a
  // wrong value.
  EXPECT_EQ(statusText(), R"({"running":false,"answering":true,"busyMs":0,"ports":[],)"
                          R"("error":"The Korvel port driver isn't installed. Install it, then start Korvel again.",)"
                          R"("engine":"","server":"","client":""})");
}

TEST_F(Lifecycle, QuitThroughTheCommandFileEndsWithinFourSecondsAndSavesEveryByte) {
  // Written before the start, so that the program finds these settings when it comes up.
  ASSERT_TRUE(writeFileAtomic(folder.home() / "settings.json", settingsWithUi(R"({"tab":"ports"})")));
  KorvelRun& korvel = start();
  // The quotes in the name are escaped in the status file too, so the search text carries the
  // backslashes.
  ASSERT_TRUE(statusShows(R"("name":"Loop \"B\"")")) << statusText();
  ASSERT_TRUE(folder.sendCommands(R"({"cmd":"ui","state":{"tab":"log"}})"
                                  "\n"));
  // The change must reach the disk before quit is sent, so this save is not the one made on
  // quitting. The text written at the start contains no "log" ("Loop" and "clock" do not match),
  // so finding it proves the new state.
  ASSERT_TRUE(
      waitUntil([&] { return readFile(folder.home() / "settings.json").find("log") != std::string::npos; }, 5s));

  ASSERT_TRUE(folder.sendCommands(R"({"cmd":"quit"})"
                                  "\n"));
  const auto taken = std::chrono::steady_clock::now();
  DWORD code = 1;
  ASSERT_TRUE(korvel.waitExit(4s, &code)) << "still running 4 s after the quit command was taken";
  EXPECT_LT(std::chrono::steady_clock::now() - taken, 4s);
  EXPECT_EQ(code, 0u);
  // Everything but the ui part must come back exactly as it was written before the start.
  EXPECT_EQ(readFile(folder.home() / "settings.json"), settingsWithUi(R"({"tab":"log"})"));
  // A temporary file left behind would mean that a save did not run to its end.
  EXPECT_FALSE(fs::exists(folder.home() / "settings.json.tmp"));
  EXPECT_TRUE(page.called("Controller.Close parentAlive=1")) << "the web view was not closed before its window";
  EXPECT_TRUE(page.called("Controller.Release final")) << "the controller was not let go";
  EXPECT_TRUE(page.called("WebView.Release final")) << "the web view was not let go";
}

TEST_F(Lifecycle, ASecondStartWithTheSameHomeShowsTheFirstAndEnds) {
  // Started hidden, so that the window becoming visible later can only be the second start's
  // doing.
  KorvelRun& first = start(L" --tray");
  HWND window = first.mainWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_FALSE(statusText().empty());
  ASSERT_FALSE(::IsWindowVisible(window));
  // A Korvel of another home, hidden too, is not asked.
  CaseFolder other;
  // Built by hand because start() would use this test's own home. runs holds pointers, so the
  // reference to the first run stays valid when the vector grows.
  runs.push_back(std::make_unique<KorvelRun>(
      Deployment::get().withLoader, L" --tray",
      Environment{{L"KORVEL_HOME", other.home().wstring()}, {L"KORVEL_STATUS", other.status().wstring()}},
      Deployment::get().withLoader));
  KorvelRun& otherKorvel = *runs.back();
  HWND otherWindow = otherKorvel.mainWindow();
  ASSERT_NE(otherWindow, nullptr);
  ASSERT_TRUE(waitUntil([&] { return fs::exists(other.status()); }, 5s));

  // The same home as the first and no --tray: this is the start that should hand over and end.
  KorvelRun& second = start();
  DWORD code = 1;
  ASSERT_TRUE(second.waitExit(5s, &code)) << "the second instance did not end";
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(waitUntil([&] { return ::IsWindowVisible(window) != FALSE; }, 3s)) << "the first did not show itself";
  EXPECT_TRUE(first.running());
  EXPECT_EQ(topLevelWindows(second.pid(), L"VXKorvelWindow").size(), 0u);
  // Checked after the wait for the first window, so a request sent to every Korvel would have had
  // time to show here.
  EXPECT_FALSE(::IsWindowVisible(otherWindow)) << "the Korvel of another home showed itself";
}

struct OtherHome {
  const char* name;
  // When true, the second run gets the first one's home spelled in capitals. The test expects that
  // to count as a different home, although Windows sees the same folder.
  bool sameFolderOtherCase;
};

class SideBySide : public WineCase, public ::testing::WithParamInterface<OtherHome> {};

TEST_P(SideBySide, ADifferentHomeRunsItsOwnInstance) {
  KorvelRun& first = start();
  ASSERT_NE(first.mainWindow(), nullptr);
  ASSERT_FALSE(statusText().empty());

  CaseFolder other;
  std::wstring home = other.home().wstring();
  if (GetParam().sameFolderOtherCase) {
    home = folder.home().wstring();
    for (auto& c : home) c = static_cast<wchar_t>(::towupper(c));
  }
  // The status file lies in the other folder in both cases. Its appearance therefore proves that
  // the second instance is at work even when the two share a home folder.
  runs.push_back(std::make_unique<KorvelRun>(
      Deployment::get().withLoader, L"",
      Environment{{L"KORVEL_HOME", home}, {L"KORVEL_STATUS", other.status().wstring()}}, Deployment::get().withLoader));
  KorvelRun& second = *runs.back();
  EXPECT_TRUE(waitUntil([&] { return fs::exists(other.status()); }, 5s)) << "the second instance wrote no status";
  EXPECT_TRUE(second.running());
  EXPECT_TRUE(first.running());
  EXPECT_NE(second.mainWindow(1s), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Wine, SideBySide,
                         ::testing::Values(OtherHome{"OtherFolder", false}, OtherHome{"SameFolderOtherCase", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lifecycle, ClosingHidesToTheTrayWithTheBalloonOnlyTheFirstTimeEver) {
  KorvelRun& korvel = start();
  HWND window = korvel.mainWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_FALSE(statusText().empty());
  ASSERT_TRUE(::IsWindowVisible(window));

  ::PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(waitUntil([&] { return !::IsWindowVisible(window); }, 3s));
  EXPECT_TRUE(korvel.running());
  BalloonView balloon;
  // The assignment keeps the view that ended the wait, so the text and the window used below
  // belong to the balloon that was really seen.
  ASSERT_TRUE(waitUntil([&] { return (balloon = trayBalloon()).shown; }, 3s)) << "no balloon";
  EXPECT_EQ(narrow(balloon.text), kBalloonText);
  // The flag has to be on disk, because the restart further down can learn only from there that
  // the balloon was shown.
  EXPECT_TRUE(waitUntil(
      [&] { return readFile(folder.home() / "settings.json").find(R"("trayHintShown":true)") != std::string::npos; },
      3s))
      << readFile(folder.home() / "settings.json");

  // Hide again: no second balloon. The shell puts each balloon in a window
  // of its own, so one that is still up from the first time is no answer.
  const HWND first = balloon.window;
  askToShow(window);
  ASSERT_TRUE(waitUntil([&] { return ::IsWindowVisible(window) != FALSE; }, 3s));
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(waitUntil([&] { return !::IsWindowVisible(window); }, 3s));
  // When all is well this waits the full 1.5 s, since the absence of a balloon can only be shown
  // by giving it time to appear.
  EXPECT_FALSE(waitUntil(
      [&] {
        const BalloonView now = trayBalloon();
        return now.shown && now.window != first;
      },
      1500ms))
      << "the balloon came again";

  // Nor after a restart.
  korvel.end();
  ASSERT_FALSE(korvel.running());
  // The same home again, so this run reads the trayHintShown flag that the first one saved.
  KorvelRun& again = start();
  HWND second = again.mainWindow();
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(waitUntil([&] { return ::IsWindowVisible(second) != FALSE; }, 3s));
  ::PostMessageW(second, WM_CLOSE, 0, 0);
  ASSERT_TRUE(waitUntil([&] { return !::IsWindowVisible(second); }, 3s));
  EXPECT_TRUE(again.running());
  EXPECT_FALSE(waitUntil([] { return trayBalloon().shown; }, 1500ms)) << "the balloon came again after a restart";
}

struct EndOfSession {
  const char* name;
  bool calledOff;  // WM_ENDSESSION with wParam 0 follows: the session goes on
};

class SessionEnd : public WineCase, public ::testing::WithParamInterface<EndOfSession> {};

TEST_P(SessionEnd, ClosingQuitsForGoodOnlyWhileTheSessionEnds) {
  KorvelRun& korvel = start();
  HWND window = korvel.mainWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_FALSE(statusText().empty());
  DWORD_PTR answer = 0;
  // The return value says whether the window replied within 2 s, and answer holds the reply
  // itself. The two are checked apart, so a hung window is not taken for a refusal.
  ASSERT_NE(::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 2000, &answer), 0);
  EXPECT_EQ(answer, 1u) << "the session may end";
  // Calling the end off has to undo what the query set in motion, so that closing goes back to
  // hiding the window.
  if (GetParam().calledOff) {
    ASSERT_NE(::SendMessageTimeoutW(window, WM_ENDSESSION, FALSE, 0, SMTO_ABORTIFHUNG, 2000, &answer), 0);
  }
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  if (GetParam().calledOff) {
    ASSERT_TRUE(waitUntil([&] { return !::IsWindowVisible(window); }, 3s));
    EXPECT_FALSE(korvel.waitExit(1500ms)) << "closing after the end of the session was called off quit";
    // The program is meant to be still running here, so the checks on its exit below do not apply.
    return;
  }
  DWORD code = 1;
  ASSERT_TRUE(korvel.waitExit(4s, &code)) << "closing during the end of the session only hid the window";
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(fs::exists(folder.home() / "settings.json"));
  EXPECT_TRUE(trayIconsWithTip(L"Korvel").empty()) << "the tray icon stayed";
}

INSTANTIATE_TEST_SUITE_P(Wine, SessionEnd,
                         ::testing::Values(EndOfSession{"Ending", false}, EndOfSession{"CalledOff", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lifecycle, ClosingWithoutCloseToTrayQuits) {
  // closeToTray is false in this text, which is what turns the WM_CLOSE below into a quit.
  ASSERT_TRUE(writeFileAtomic(folder.home() / "settings.json", settingsWithUi("{}")));
  KorvelRun& korvel = start();
  HWND window = korvel.mainWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(statusShows("Loop A"));
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  DWORD code = 1;
  ASSERT_TRUE(korvel.waitExit(4s, &code)) << "closing with closeToTray off did not end the program";
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(readFile(folder.home() / "settings.json"), settingsWithUi("{}"));
}

// A backup tool or an editor may hold the settings file open, and Windows
// then refuses to replace it: the save is tried again until it lands.
TEST_F(Lifecycle, ASaveRefusedWhileAnotherProgramHoldsTheFileLandsOnceItLetsGo) {
  ASSERT_TRUE(writeFileAtomic(folder.home() / "settings.json", settingsWithUi(R"({"tab":"ports"})")));
  start();
  ASSERT_TRUE(statusShows("Loop A"));
  const fs::path settings = folder.home() / "settings.json";
  // Sharing leaves out FILE_SHARE_DELETE, so Windows refuses to replace the file while this handle
  // is open. Reading stays allowed, which the check below relies on.
  HANDLE held = ::CreateFileW(settings.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(folder.sendCommands(R"({"cmd":"ui","state":{"tab":"log"}})"
                                  "\n"));
  // Time for the save to be tried and refused; without it the old text would prove nothing.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(readFile(settings), settingsWithUi(R"({"tab":"ports"})")) << "replaced while held open";
  ::CloseHandle(held);
  // No command is sent again, so the new text can only come from the program's own further try.
  EXPECT_TRUE(waitUntil([&] { return readFile(settings) == settingsWithUi(R"({"tab":"log"})"); }, 3s));
}

// Windows ends the process soon after the session ends: what the user set
// must be on disk by then. The settings file is taken away while Korvel
// runs, so that only the save the message makes can bring it back.
TEST_F(Lifecycle, TheEndOfTheSessionSavesTheSettingsOnlyWhenItReallyEnds) {
  ASSERT_TRUE(writeFileAtomic(folder.home() / "settings.json", settingsWithUi("{}")));
  KorvelRun& korvel = start();
  HWND window = korvel.mainWindow();
  ASSERT_NE(window, nullptr);
  // "Loop A" comes from the settings file, so once the status shows it the file has been read and
  // can be removed.
  ASSERT_TRUE(statusShows("Loop A"));
  ASSERT_TRUE(fs::remove(folder.home() / "settings.json"));
  DWORD_PTR answer = 0;
  ASSERT_NE(::SendMessageTimeoutW(window, WM_ENDSESSION, FALSE, 0, SMTO_ABORTIFHUNG, 2000, &answer), 0);
  // Leaves time for a wrong save to appear before its absence is checked.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(folder.home() / "settings.json")) << "saved although the session goes on";
  ASSERT_NE(::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, 0, SMTO_ABORTIFHUNG, 2000, &answer), 0);
  // Read without waiting: SendMessageTimeoutW returns once the window has handled the message, so
  // the save must be finished inside the handler and not put off to a timer.
  EXPECT_EQ(readFile(folder.home() / "settings.json"), settingsWithUi("{}"));
  EXPECT_TRUE(korvel.running());
}

// Gives the folder in the roaming application data that the test below expects once a too long
// home is dropped, or an empty path if Windows cannot name it. The string is allocated by the call
// and must be released with CoTaskMemFree.
fs::path roamingKorvel() {
  wchar_t* roaming = nullptr;
  fs::path out;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming)))
    out = fs::path(roaming) / "Korvel";
  ::CoTaskMemFree(roaming);
  return out;
}

struct LongVariable {
  const char* name;
  const wchar_t* variable;
};

class TooLongVariable : public WineCase, public ::testing::WithParamInterface<LongVariable> {};

// A value that did not fit the 260-unit buffer is not used, and the page is
// told.
TEST_P(TooLongVariable, IsNotUsedAndANoticeSaysSo) {
  // A real folder whose path is longer than the buffer.
  std::wstring deep = L"\\\\?\\" + folder.path().wstring();
  // Three names of 100 letters with their backslashes add 303 characters, which is past 260
  // whatever the test's folder is called. Each name stays under the limit of 255 for a single
  // part, and the prefix in front lifts the limit on the whole path.
  for (int i = 0; i < 3; ++i) deep += L"\\" + std::wstring(100, static_cast<wchar_t>(L'a' + i));
  std::error_code ec;
  fs::create_directories(deep, ec);
  ASSERT_TRUE(fs::is_directory(deep)) << ec.message();
  // Cuts off the four characters of the prefix, so the variable carries an ordinary path.
  const std::wstring longPath = deep.substr(4);
  ASSERT_GE(longPath.size(), 300u);
  const std::wstring name = GetParam().variable;
  // The home is a folder, while the status variable names a file, so that one gets a file name on
  // the end.
  const std::wstring value = name == L"KORVEL_HOME" ? longPath : longPath + L"\\status.json";

  Start how;
  how.extra = {{name, value}};
  KorvelRun& korvel = start(how);
  ASSERT_NE(korvel.mainWindow(), nullptr);
  const std::string variable = narrow(name);
  EXPECT_TRUE(waitUntil(
      [&] {
        for (const std::string& json : page.posted())
          if (json.find(variable) != std::string::npos) return true;
        return false;
      },
      5s))
      << "no notice names " << variable;
  // Which home was used shows in the folder handed to the web view loader: it must be the one
  // under the roaming data. No settings file may appear in the long folder either.
  if (name == L"KORVEL_HOME") {
    ASSERT_TRUE(waitUntil([&] { return page.called("loader."); }, 5s));
    EXPECT_NE(page.calls("loader.").front().text.find(
                  " userDataFolder=" + narrow((roamingKorvel() / "WebView2").wstring()) + " "),
              std::string::npos)
        << page.calls("loader.").front().text;
    EXPECT_FALSE(fs::exists(deep + L"\\settings.json"));
  } else {
    // Nothing announces that a status file will not be written, so it gets time to turn up.
    std::this_thread::sleep_for(1500ms);
    // The value has no prefix, and without one a path this long could look absent merely because
    // of its length.
    EXPECT_FALSE(fs::exists(L"\\\\?\\" + value));
  }
}

INSTANTIATE_TEST_SUITE_P(Wine, TooLongVariable,
                         ::testing::Values(LongVariable{"Home", L"KORVEL_HOME"},
                                           LongVariable{"Status", L"KORVEL_STATUS"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvel::wine
