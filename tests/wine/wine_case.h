// The fixture every case of the suite shares: a folder of its own (home,
// status file, the fake web view's record) and the runs of korvel.exe it
// started, all ended when the case is over.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "driver/desktop.h"
#include "driver/fake_page.h"
#include "driver/korvel_run.h"
#include "driver/tray_view.h"

namespace korvel::wine {

class WineCase : public ::testing::Test {
 protected:
  WineCase() : page(folder.page()) {}

  struct Start {
    std::wstring arguments;
    Environment extra;
    bool withLoader = true;               // the test build of WebView2Loader.dll beside the exe
    bool ownHome = true;                  // KORVEL_HOME is the case's home folder
    std::filesystem::path workingFolder;  // the exe's folder when empty
  };

  // Starts korvel.exe with the case's environment, `how.extra` added or
  // replacing its values.
  KorvelRun& start(const Start& how) {
    Environment environment;
    for (auto& entry : folder.environment()) {
      const bool replaced = std::any_of(how.extra.begin(), how.extra.end(),
                                        [&](const auto& extra) { return extra.first == entry.first; });
      if (!replaced && (how.ownHome || entry.first != L"KORVEL_HOME")) environment.push_back(entry);
    }
    environment.insert(environment.end(), how.extra.begin(), how.extra.end());
    const Deployment& deployment = Deployment::get();
    const std::filesystem::path exeFolder = how.withLoader ? deployment.withLoader : deployment.bare;
    runs.push_back(std::make_unique<KorvelRun>(exeFolder, how.arguments, environment,
                                               how.workingFolder.empty() ? exeFolder : how.workingFolder));
    return *runs.back();
  }
  KorvelRun& start(const std::wstring& arguments = L"", const Environment& extra = {}) {
    Start how;
    how.arguments = arguments;
    how.extra = extra;
    return start(how);
  }

  // The status file once the program has written one. A Korvel starting
  // under Wine on a busy two-core machine can take several seconds to its
  // first one.
  std::string statusText(std::chrono::milliseconds timeout = 15s) const {
    std::string text;
    waitUntil([&] { return !(text = readFile(folder.status())).empty(); }, timeout);
    return text;
  }

  // Waits until the status file holds `piece`.
  bool statusShows(const std::string& piece, std::chrono::milliseconds timeout = 15s) const {
    return waitUntil([&] { return readFile(folder.status()).find(piece) != std::string::npos; }, timeout);
  }

  // Asks the Korvel of the case's home folder to show its window, the way
  // a second start does.
  void askToShow(HWND window) const {
    ::PostMessageW(window, ::RegisterWindowMessageW(L"VXKorvelShow"),
                   static_cast<WPARAM>(homeHash(folder.home().wstring())), 0);
  }

  // The one tray icon of this run.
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

  // What the window shows where the page would be: the text of its visible
  // message, empty when there is none, and whether it offers "Try again".
  struct PageMessageView {
    std::wstring text;
    bool tryAgain = false;
    HWND tryAgainButton = nullptr;
  };
  static PageMessageView pageMessage(HWND window) {
    PageMessageView view;
    for (HWND label : childWindows(window, L"Static"))
      if (::IsWindowVisible(label)) view.text = windowText(label);
    for (HWND button : childWindows(window, L"Button")) {
      if (::IsWindowVisible(button) && windowText(button) == L"Try again") {
        view.tryAgain = true;
        view.tryAgainButton = button;
      }
    }
    return view;
  }

  CaseFolder folder;
  FakePage page;
  std::vector<std::unique_ptr<KorvelRun>> runs;
};

}  // namespace korvel::wine
