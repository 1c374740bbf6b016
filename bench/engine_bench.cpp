#include <benchmark/benchmark.h>

#include <cstdint>

#include "engine/engine.h"
#include "portengines/port_engine.h"
#include "traffic/monitor_log.h"

namespace korvel {
namespace {

class NoPortEngine final : public PortEngine {
 public:
  PortHandle create(const char16_t*, PortReceiveCallback, void*, std::uint32_t) override { return nullptr; }
  void close(PortHandle) override {}
  bool send(PortHandle, const std::uint8_t*, std::uint32_t) override { return false; }
};

// An engine made and let go, with nothing in it: what tests and fuzz
// targets pay per case, and the program once per run. The second case
// writes one monitor entry first, so the log has storage in use to let go.
void BM_EngineMadeAndDestroyed(benchmark::State& state) {
  NoPortEngine portEngine;
  ScopedPortEngine scope(PortEngineKind::PortDriver, portEngine);
  const bool logged = state.range(0) != 0;
  const std::uint32_t word = 0x20903C64;
  for (auto _ : state) {
    Engine engine;
    if (logged) pushMonitor(engine, &word, 1, MonitorKind::Passed, 1);
    benchmark::DoNotOptimize(&engine);
  }
}
BENCHMARK(BM_EngineMadeAndDestroyed)->Arg(0)->Arg(1);

}  // namespace
}  // namespace korvel
