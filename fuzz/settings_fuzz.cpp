// Any bytes as "settings.json": the load always returns, and what it kept
// survives a save and a second load unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/request_flags.h"
#include "engine/engine.h"
#include "platform/text.h"
#include "portengines/port_engine.h"
#include "settings/settings_file.h"
#include "sim/memory_file_system.h"

namespace {

using namespace korvel;

// Ports are opened by the worker, which these engines never start; the
// engine still needs one to be chosen.
class NoPortEngine final : public PortEngine {
 public:
  PortHandle create(const char16_t*, PortReceiveCallback, void*, std::uint32_t) override { return nullptr; }
  void close(PortHandle) override {}
  bool send(PortHandle, const std::uint8_t*, std::uint32_t) override { return false; }
};

// The files live in memory, fresh for each input: a real folder would
// cost a disk flush per save, which is most of an input's time.
constexpr char16_t kHomeDir[] = u"/home/fuzz/.config/Korvel";

void resetShared() {
  settingsLoaded = false;
  saveRequested = false;
  closeToTray = true;
  trayHintShown = false;
  setUiState(u"{}");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static NoPortEngine portEngine;
  static ScopedPortEngine scope(PortEngineKind::PortDriver, portEngine);
  sim::ScopedMemoryFiles files;
  const std::u16string homeDir = kHomeDir;
  files.fs.createFolder(homeDir);
  files.fs.put(homeDir + u"/settings.json", std::string(reinterpret_cast<const char*>(data), size));

  resetShared();
  std::vector<PortConfig> first;
  EngineSettings firstSettings;
  {
    Engine engine;
    loadSettings(engine, homeDir);
    first = engine.portConfigs();
    firstSettings = engine.getSettings();
    settingsLoaded = true;
    saveSettings(engine, homeDir);
  }
  const bool firstTray = closeToTray.load();
  const bool firstHint = trayHintShown.load();
  const std::u16string firstUi = getUiState();

  resetShared();
  Engine engine;
  loadSettings(engine, homeDir);
  if (engine.portConfigs() != first) std::abort();
  const EngineSettings again = engine.getSettings();
  if (again.guardEnabled != firstSettings.guardEnabled || again.maxRate != firstSettings.maxRate ||
      again.autoReopen != firstSettings.autoReopen)
    std::abort();
  if (closeToTray.load() != firstTray || trayHintShown.load() != firstHint || getUiState() != firstUi) std::abort();
  settingsLoaded = false;
  return 0;
}
