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
    bool withLoader = true;  // the test build of WebView2Loader.dll beside the exe
    bool ownHome = true;     // KORVEL_HOME is the case's home folder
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

  // The status file once the program has written one.
  std::string statusText(std::chrono::milliseconds timeout = 5s) const {
    waitUntil([&] { return std::filesystem::exists(folder.status()); }, timeout);
    return readFile(folder.status());
  }

  // Waits until the status file holds `piece`.
  bool statusShows(const std::string& piece, std::chrono::milliseconds timeout = 5s) const {
    return waitUntil([&] { return readFile(folder.status()).find(piece) != std::string::npos; }, timeout);
  }

  CaseFolder folder;
  FakePage page;
  std::vector<std::unique_ptr<KorvelRun>> runs;
};

}  // namespace korvel::wine
