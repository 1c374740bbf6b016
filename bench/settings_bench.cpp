#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/text_files.h"
#include "engine/engine.h"
#include "platform/text.h"
#include "settings/settings_file.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

// 64 ports, each joined to the next two, with a page state of a few
// kilobytes: a large but ordinary setup.
void fillEngine(Engine& engine) {
  std::lock_guard lock(engine.tableLock);
  for (std::int32_t id = 1; id <= 64; ++id) {
    auto port = std::make_shared<Engine::Port>();
    port->config.id = id;
    port->config.name = u"Port \"" + asciiToUtf16(std::to_string(id)) + u"\" \U0001F3B9";
    port->config.enabled = id % 3 != 0;
    port->config.filters = {id % 2 == 0, id % 5 == 0, false, static_cast<std::uint16_t>(0xFFFF >> (id % 16))};
    port->config.joins = {id % 64 + 1, (id + 1) % 64 + 1};
    engine.ports.push_back(std::move(port));
  }
}

std::u16string pageState() {
  std::u16string ui = u"{\"columns\":[";
  for (int i = 0; i < 100; ++i) {
    if (i != 0) ui += u',';
    ui += u"{\"w\":120,\"on\":true}";
  }
  return ui + u"],\"tab\":\"monitor\"}";
}

// Everything saveSettings does on the main thread before the write.
void BM_SettingsText(benchmark::State& state) {
  Engine engine;
  fillEngine(engine);
  setUiState(pageState());
  for (auto _ : state) {
    auto text = buildSettingsText(engine.portConfigs(), engine.getSettings(), closeToTray.load(), trayHintShown.load(),
                                  getUiState());
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SettingsText)->Unit(benchmark::kMicrosecond);

// The write on its own: UTF-8, the temporary file flushed to disk, the move.
void BM_SettingsWrite(benchmark::State& state) {
  Engine engine;
  fillEngine(engine);
  const std::u16string text = buildSettingsText(engine.portConfigs(), engine.getSettings(), true, false, pageState());
  sim::TempDir dir;
  const std::u16string path = settingsPath(dir.u16());
  for (auto _ : state) benchmark::DoNotOptimize(writeFileAtomic(path, text));
}
BENCHMARK(BM_SettingsWrite)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvel
