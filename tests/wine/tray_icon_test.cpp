// korvel.exe's icon in the notification area: its tip, its return after the
// taskbar restarts, its clicks and its menu.
#include <thread>

#include "driver/registry_entries.h"
#include "wine_case.h"

namespace korvel::wine {
namespace {

const std::wstring kNoPortOpen = L"Korvel \u2014 0 ports open";

class TrayIcon : public WineCase {
 protected:
  void TearDown() override { deleteRunValue(L"Korvel"); }

  // The one icon of this run, once its tip has been set from the port count.
  bool iconShown(TrayIconView* icon = nullptr) const {
    const auto icons = trayIconsWithTip(L"Korvel");
    if (icons.size() != 1) return false;
    if (icon != nullptr) *icon = icons.front();
    return true;
  }

  // Opens the icon's menu with a right click; the menu window once it is up.
  HWND openMenu(const KorvelRun& korvel) const {
    TrayIconView icon;
    if (!waitUntil([&] { return iconShown(&icon); }, 5s)) return nullptr;
    click(icon.centre.x, icon.centre.y, true);
    HWND menu = nullptr;
    waitUntil(
        [&] {
          menu = findTopLevel(korvel.pid(), L"#32768");
          return menu != nullptr && ::IsWindowVisible(menu);
        },
        3s);
    return menu;
  }

  // Picks the n-th item (1-based, the separator not counted) with the keys.
  void choose(HWND menu, int n) const {
    for (int i = 0; i < n; ++i) pressKey(VK_DOWN);
    pressKey(VK_RETURN);
    waitUntil([&] { return !::IsWindowVisible(menu); }, 2s);
  }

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
  ASSERT_TRUE(folder.sendCommands(R"({"cmd":"add","name":"Closed"})" "\n"));
  ASSERT_TRUE(statusShows(R"("name":"Closed","live":false)")) << statusText();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(trayIconsWithTip(kNoPortOpen).size(), 1u);
}

TEST_F(TrayIcon, ComesBackAfterTheTaskbarRestarts) {
  KorvelRun& korvel = start();
  HWND window = korvel.mainWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(waitUntil([&] { return iconShown(); }, 5s));
  ASSERT_TRUE(dropTrayIcon(window, 1));
  ASSERT_TRUE(waitUntil([&] { return trayIconsWithTip(L"Korvel").empty(); }, 3s));
  ::PostMessageW(window, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(waitUntil([&] { return iconShown(); }, 3s)) << "the icon did not come back";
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
  deleteRunValue(L"Korvel");
  KorvelRun& korvel = start(L" --tray");
  ASSERT_TRUE(waitUntil([&] { return hellos() == 1; }, 10s));

  HWND menu = openMenu(korvel);
  ASSERT_NE(menu, nullptr);
  choose(menu, 2);
  ASSERT_TRUE(waitUntil([] { return runValue(L"Korvel").has_value(); }, 3s)) << "no Run value";
  const std::wstring exe = (Deployment::get().withLoader / "korvel.exe").wstring();
  EXPECT_NE(runValue(L"Korvel")->find(exe), std::wstring::npos) << narrow(*runValue(L"Korvel"));
  ASSERT_TRUE(waitUntil([&] { return hellos() == 2; }, 3s)) << "no fresh hello";
  EXPECT_NE(page.posted().back().find(R"("autostart":true)"), std::string::npos);

  menu = openMenu(korvel);
  ASSERT_NE(menu, nullptr);
  choose(menu, 2);
  ASSERT_TRUE(waitUntil([] { return !runValue(L"Korvel").has_value(); }, 3s)) << "the Run value stayed";
  ASSERT_TRUE(waitUntil([&] { return hellos() == 3; }, 3s));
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
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(korvel.running());
  EXPECT_FALSE(::IsWindowVisible(window));
  EXPECT_FALSE(runValue(L"Korvel").has_value());
}

}  // namespace
}  // namespace korvel::wine
