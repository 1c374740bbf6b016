#include <benchmark/benchmark.h>

#include <memory>

#include "engine/engine.h"
#include "traffic/watched_inputs.h"

namespace {

// One note-on from a watched input, as the system's callback thread hands it
// over: counted, rate-windowed and logged into the (full, recycling) monitor.
void BM_WatchedShortMessage(benchmark::State& state) {
  korvel::Engine engine;
  auto device = std::make_shared<korvel::Engine::Device>();
  device->id = 1000;
  device->engine = &engine;
  engine.devices.push_back(device);
  const auto instance = reinterpret_cast<std::uintptr_t>(device.get());
  for (auto _ : state) {
    korvel::inputCallback(nullptr, korvel::platform::kMimData, instance, 0x00403C90, 0);
  }
  benchmark::DoNotOptimize(device->msgs.load());
}
BENCHMARK(BM_WatchedShortMessage)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
