// korvel.exe's icon in the notification area: its tip, its return after the
// taskbar restarts, its clicks and its menu.
#include <atomic>
#include <thread>

#include "driver/registry_entries.h"
#include "wine_case.h"

namespace korvel::wine {
namespace {

// Checks korvel.exe's tray icon through the shell's own view of it, with real clicks and key
// presses, and reads the results from the window, the Run value and the page's messages.
// ShellNotReady stands in front of the shell to refuse the icon at start; it has to exist before
// korvel.exe does and leave before the icon can be taken. The menu tests open the menu with
// openMenu and pick an entry by its number: 1 shows the window, 2 switches the start with Windows,
// 3 quits.
const std::wstring kNoPortOpen = L"Korvel \u2014 0 ports open";

// A notification area that does not take icons yet, as at sign-in before
// the shell is ready: a window of the shell's tray class, in front of the
// real one, that refuses whatever it is sent. On a thread of its own, so it
// answers while the test waits.
class ShellNotReady {
 public:
  ShellNotReady() {
    // Started in the constructor's body, when the members declared after thread_ are already
    // initialised and the new thread may use them.
    thread_ = std::thread([this] { run(); });
    // The window must exist before the test starts korvel.exe, or the first try could still reach
    // the real shell.
    waitUntil([this] { return window_.load() != nullptr; }, 5s);
  }
  ~ShellNotReady() { goAway(); }
  // The exchange lets this run twice, once from the test and once from the destructor: the second
  // call finds no window and no thread to join. The close is posted because a window can be
  // destroyed only by the thread that made it.
  void goAway() {
    if (HWND window = window_.exchange(nullptr)) ::PostMessageW(window, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
  }
  int refused() const { return refused_.load(); }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<ShellNotReady*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // Shell_NotifyIcon reaches the tray window as WM_COPYDATA, and FALSE tells the caller that the
    // icon was not taken. Until run has stored the pointer, self is null and messages get the
    // default handling.
    if (message == WM_COPYDATA && self != nullptr) {
      ++self->refused_;
      return FALSE;
    }
    // The default answer to WM_CLOSE destroys the window. This then ends the message loop in run,
    // and with it the thread that goAway joins.
    if (message == WM_DESTROY) ::PostQuitMessage(0);
    return ::DefWindowProcW(window, message, wParam, lParam);
  }
  void run() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = procedure;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"Shell_TrayWnd";
    ::RegisterClassW(&wc);
    HWND window =
        ::CreateWindowExW(0, L"Shell_TrayWnd", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // Published only after the pointer is stored, so once the constructor has seen the window its
    // refusals are counted.
    window_ = window;
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
    ::UnregisterClassW(L"Shell_TrayWnd", wc.hInstance);
  }

  std::thread thread_;
  // Written on the window's thread and read on the test's thread, hence atomic, like the counter
  // below.
  std::atomic<HWND> window_{nullptr};
  std::atomic<int> refused_{0};
};

class TrayIcon : public WineCase {
 protected:
  // The Run value lives in the registry and would outlast both the program and the test's folder,
  // so it is removed even when a test fails.
  void TearDown() override { deleteRunValue(L"Korvel"); }

  // Counts the hello messages posted so far. A switch of the autostart entry sends a fresh one, so
  // the tests follow the switch by this number.
  std::size_t hellos() const {
    std::size_t n = 0;
    for (const std::string& json : page.posted())
      if (json.rfind(R"({"type":"hello",)", 0) == 0) ++n;
    return n;
  }
};

TEST_F(TrayIcon, TipCountsOnlyLivePorts) {
  start();
  ASSERT_TRUE(waitUntil([&] { return iconShown(); }, 5s)) << "no tray icon";
  ASSERT_TRUE(waitUntil([&] { return trayIconsWithTip(kNoPortOpen).size() == 1; }, 5s))
      << narrow(trayIconsWithTip(L"Korvel").front().tip);
  // Without a port engine under Wine an added port stays closed.
  ASSERT_TRUE(folder.sendCommands(R"({"cmd":"add","name":"Closed"})"
                                  "\n"));
  ASSERT_TRUE(statusShows(R"("name":"Closed","live":false)")) << statusText();
  // Gives a wrong count time to reach the tip before it is read again.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(trayIconsWithTip(kNoPortOpen).size(), 1u);
}

TEST_F(TrayIcon, ComesBackAfterTheTaskbarRestarts) {
  KorvelRun& korvel = start();
  HWND window = korvel.mainWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(waitUntil([&] { return iconShown(); }, 5s));
  ASSERT_TRUE(dropTrayIcon(window, 1));
  // The icon must be seen to be gone first, or the wait below could be met by the old one.
  ASSERT_TRUE(waitUntil([&] { return trayIconsWithTip(L"Korvel").empty(); }, 3s));
  ::PostMessageW(window, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(waitUntil([&] { return iconShown(); }, 3s)) << "the icon did not come back";
}

TEST_F(TrayIcon, AnIconTheShellRefusedAtStartIsAddedOnceItIsReady) {
  ShellNotReady shell;
  KorvelRun& korvel = start(L" --tray");
  ASSERT_NE(korvel.mainWindow(), nullptr);
  ASSERT_TRUE(waitUntil([&] { return shell.refused() > 0; }, 5s)) << "the icon was not offered to the shell";
  ASSERT_FALSE(statusText().empty());
  shell.goAway();
  // The next try, at most 2 s on; no TaskbarCreated comes.
  EXPECT_TRUE(waitUntil([&] { return iconShown(); }, 4s)) << "the icon was not tried again";
}

TEST_F(TrayIcon, LeftClickShowsTheWindowAndRestoresItWhenMinimised) {
  KorvelRun& korvel = start(L" --tray");
  HWND window = korvel.mainWindow();
  ASSERT_NE(window, nullptr);
  TrayIconView icon;
  ASSERT_TRUE(waitUntil([&] { return iconShown(&icon); }, 5s));
  ASSERT_FALSE(::IsWindowVisible(window));
  click(icon.centre.x, icon.centre.y);
  ASSERT_TRUE(waitUntil([&] { return ::IsWindowVisible(window) != FALSE; }, 3s));

  ::ShowWindow(window, SW_MINIMIZE);
  ASSERT_TRUE(waitUntil([&] { return ::IsIconic(window) != FALSE; }, 3s));
  click(icon.centre.x, icon.centre.y);
  EXPECT_TRUE(waitUntil([&] { return !::IsIconic(window) && ::IsWindowVisible(window); }, 3s)) << "still minimised";
}

TEST_F(TrayIcon, MenuOpenShowsTheWindow) {
  KorvelRun& korvel = start(L" --tray");
  HWND window = korvel.mainWindow();
  ASSERT_NE(window, nullptr);
  HWND menu = openMenu(korvel);
  ASSERT_NE(menu, nullptr) << "no menu after a right click";
  choose(menu, 1);
  EXPECT_TRUE(waitUntil([&] { return ::IsWindowVisible(window) != FALSE; }, 3s));
}

TEST_F(TrayIcon, MenuStartWithWindowsSwitchesTheEntryAndTellsThePage) {
  // A value left from before would turn the first choice into switching off.
  deleteRunValue(L"Korvel");
  KorvelRun& korvel = start(L" --tray");
  // Exactly one hello before the menu is used, so the second and the third can each be put down to
  // one choice.
  ASSERT_TRUE(waitUntil([&] { return hellos() == 1; }, 10s));

  HWND menu = openMenu(korvel);
  ASSERT_NE(menu, nullptr);
  choose(menu, 2);
  ASSERT_TRUE(waitUntil([] { return runValue(L"Korvel").has_value(); }, 3s)) << "no Run value";
  const std::wstring exe = (Deployment::get().withLoader / "korvel.exe").wstring();
  // Looks for the path inside the value, which leaves room for quotes or arguments around it.
  EXPECT_NE(runValue(L"Korvel")->find(exe), std::wstring::npos) << narrow(*runValue(L"Korvel"));
  ASSERT_TRUE(waitUntil([&] { return hellos() == 2; }, 3s)) << "no fresh hello";
  EXPECT_NE(page.posted().back().find(R"("autostart":true)"), std::string::npos);

  menu = openMenu(korvel);
  ASSERT_NE(menu, nullptr);
  choose(menu, 2);
  ASSERT_TRUE(waitUntil([] { return !runValue(L"Korvel").has_value(); }, 3s)) << "the Run value stayed";
  ASSERT_TRUE(waitUntil([&] { return hellos() == 3; }, 3s));
  // Other messages may follow the last hello, so the newest one is picked out by its type.
  std::string last;
  for (const std::string& json : page.posted())
    if (json.rfind(R"({"type":"hello",)", 0) == 0) last = json;
  EXPECT_NE(last.find(R"("autostart":false)"), std::string::npos);
}

TEST_F(TrayIcon, MenuQuitEndsTheProgram) {
  KorvelRun& korvel = start(L" --tray");
  ASSERT_FALSE(statusText().empty());
  HWND menu = openMenu(korvel);
  ASSERT_NE(menu, nullptr);
  choose(menu, 3);
  DWORD code = 1;
  ASSERT_TRUE(korvel.waitExit(4s, &code)) << "still running after Quit";
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(std::filesystem::exists(folder.home() / "settings.json"));
  EXPECT_TRUE(trayIconsWithTip(L"Korvel").empty());
}

TEST_F(TrayIcon, MenuClosedWithoutAChoiceChangesNothing) {
  KorvelRun& korvel = start(L" --tray");
  HWND window = korvel.mainWindow();
  HWND menu = openMenu(korvel);
  ASSERT_NE(menu, nullptr);
  pressKey(VK_ESCAPE);
  ASSERT_TRUE(waitUntil([&] { return !::IsWindowVisible(menu); }, 3s));
  // Time for a choice carried out by mistake to take effect. The three checks below match the
  // three entries: quit, show the window, and start with Windows.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(korvel.running());
  EXPECT_FALSE(::IsWindowVisible(window));
  EXPECT_FALSE(runValue(L"Korvel").has_value());
}

}  // namespace
}  // namespace korvel::wine
