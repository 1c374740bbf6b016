/*
 * Times rescanDevices on an engine whose MIDI inputs come from a simulated list and whose ports
 * are put straight into its table, so no real device is needed.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "engine/engine.h"
#include "platform/text.h"
#include "sim/sim_midi_devices.h"
#include "traffic/device_list.h"

namespace {

using korvel::Engine;

// The periodic rescan on a machine with 32 inputs (some of them alike) and
// eight ports, when nothing has changed since the last one.
void BM_RescanDevicesUnchanged(benchmark::State& state) {
  korvel::sim::SimMidiDevices midi;
  korvel::platform::ScopedFacility<korvel::platform::MidiDevices> scope(midi);
  std::vector<std::u16string> names;
  for (int i = 0; i < 32; ++i) {
    // Every fourth input shares one name: eight alike (0, 4, ... 28) and 24 distinct.
    names.push_back(korvel::asciiToUtf16(i % 4 == 0 ? "USB MIDI Interface" : "Controller " + std::to_string(i)));
  }
  midi.setInputs(names);
  Engine engine;
  for (int i = 0; i < 8; ++i) {
    auto port = std::make_shared<Engine::Port>();
    port->config.id = i + 1;
    port->config.name = korvel::asciiToUtf16("Korvel Port " + std::to_string(i));
    engine.ports.push_back(port);
  }
  engine.running = true;
  // The first rescan fills the table outside the timing, so the loop meets only known devices.
  korvel::rescanDevices(engine);
  for (auto _ : state) {
    korvel::rescanDevices(engine);
    benchmark::DoNotOptimize(engine.devices.data());
  }
  // Alike names must keep entries of their own: merged by name, the table would hold 25.
  if (engine.devices.size() != 32) state.SkipWithError("the table does not hold the 32 inputs");
}
BENCHMARK(BM_RescanDevicesUnchanged)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
