// The tick is built thirty times a second on the window thread: 64 ports,
// a full tick's worth of monitor entries, 32 devices and a few notices.
// Against it, the same document produced through nlohmann::json.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/notices.h"
#include "base/request_flags.h"
#include "engine/engine.h"
#include "platform/text.h"
#include "portengines/wms/service_restart.h"
#include "traffic/device_list.h"
#include "traffic/monitor_log.h"
#include "traffic/port_stats.h"
#include "traffic/tick_message.h"

namespace korvel {
namespace {

constexpr int kPorts = 64;
constexpr int kDevices = 32;
constexpr int kEntries = 1500;
constexpr int kNotices = 5;

// The joins form a ring: port 1 joins 2, port 2 joins 3, and port 64 wraps round to 1, because (64
// % 64) + 1 is 1. Port ids run from 1 to 64 and device ids from 1000 to 1031, so the two ranges
// stay apart.
void fillEngine(Engine& engine) {
  // Held until the function returns, so it covers the pushes to both the port and the device
  // tables.
  std::lock_guard lock(engine.tableLock);
  for (int i = 0; i < kPorts; ++i) {
    auto port = std::make_shared<Engine::Port>();
    port->config.id = i + 1;
    port->config.name = asciiToUtf16("Port " + std::to_string(i + 1));
    port->config.joins = {((i + 1) % kPorts) + 1};
    port->msgs = 123456u * static_cast<unsigned>(i + 1);
    port->bytes = 3 * port->msgs;
    // The sum is 1234.5 times the message count and latCount is that same count, so sum over count
    // gives 1234.5 for every port.
    port->latSum = 1234.5 * static_cast<double>(port->msgs.load());
    port->latCount = port->msgs.load();
    port->latMax = 4321.7;
    port->live = true;
    engine.ports.push_back(port);
  }
  for (int i = 0; i < kDevices; ++i) {
    auto device = std::make_shared<Engine::Device>();
    device->id = 1000 + i;
    device->name = asciiToUtf16("Keyboard " + std::to_string(i));
    device->key = device->name + u"#0";
    device->msgs = 42u * static_cast<unsigned>(i);
    engine.devices.push_back(device);
  }
}

// tickWithNlohmann drains the monitor and the notices, so without a refill before each iteration
// the later ticks would carry an empty log and no notices.
void refill(Engine& engine) {
  MonitorEntry e;
  e.count = 1;
  e.words[0] = 0x20903C64;
  for (int i = 0; i < kEntries; ++i) {
    e.timeUs = 5234567u + static_cast<unsigned>(i) * 31u;
    // Ids cycle through 1 to 64. As 1500 is 23 * 64 + 28, ports 1 to 28 get 24 entries each and
    // the others 23.
    e.id = 1 + i % kPorts;
    engine.monitor.push(e);
  }
  // The quotes inside the text have to be escaped in JSON, which gives the builders some escaping
  // to do.
  for (int i = 0; i < kNotices; ++i) postNotice(u"error", u"There is already a port called \"Port 1\".");
}

// Scales, rounds and scales back, with halves going away from zero: 1234.56 becomes 12345.6, then
// 12346, then 1234.6.
double tenths(double v) { return std::round(v * 10.0) / 10.0; }

std::u16string tickWithNlohmann(Engine& engine) {
  using nlohmann::json;
  // nlohmann::json keeps object keys sorted, so the dumped text does not follow the order of the
  // assignments below.
  json tick = json::object();
  tick["type"] = "tick";
  tick["running"] = engine.running.load();
  const Health health = engine.health();
  // A braced list whose elements are all pairs starting with a string becomes a JSON object. The
  // library holds strings as UTF-8, hence the conversion of each UTF-16 field here and below.
  tick["health"] = {{"answering", health.answering},
                    {"busyMs", health.busyMs},
                    {"restarting", restartInProgress.load()},
                    {"busyWith", utf16ToUtf8(health.busyWith)}};
  json ports = json::array();
  for (const PortStats& p : collectPortStats(engine)) {
    json ch = json::array();
    for (int c = 0; c < 16; ++c) ch.push_back(p.chAge[c]);
    ports.push_back({{"id", p.config.id},
                     {"name", utf16ToUtf8(p.config.name)},
                     {"on", p.config.enabled},
                     {"live", p.live},
                     {"flood", p.flooded},
                     {"err", utf16ToUtf8(p.error)},
                     {"msgs", p.msgs},
                     {"bytes", p.bytes},
                     {"blocked", p.blocked},
                     {"dropped", p.dropped},
                     {"notes", p.notes},
                     {"rate", tenths(p.rate)},
                     {"peak", std::round(p.peak)},
                     {"lat", tenths(p.latAvg)},
                     {"latMax", tenths(p.latMax)},
                     {"bpm", tenths(p.bpm)},
                     {"ch", ch},
                     {"f",
                      {{"clock", p.config.filters.clock},
                       {"sense", p.config.filters.sense},
                       {"sysex", p.config.filters.sysex},
                       {"channels", p.config.filters.channels}}},
                     {"joins", p.config.joins}});
  }
  tick["ports"] = std::move(ports);
  DrainedMonitor drained = drainMonitor(engine);
  // Index of the first entry to send: only the last TICK_LOG_MAX go out. With a limit of 1000,
  // 1500 drained entries would give 500, and those 500 are added to the lost count so that the
  // reader still learns of them.
  std::size_t first = drained.entries.size() > TICK_LOG_MAX ? drained.entries.size() - TICK_LOG_MAX : 0;
  tick["lost"] = drained.lost + first;
  json log = json::array();
  for (std::size_t i = first; i < drained.entries.size(); ++i) {
    const MonitorEntry& e = drained.entries[i];
    // The first element is not a pair, so this list becomes an array, and the words in use are
    // appended flat after the three fields.
    json entry = {e.timeUs, e.id, e.kind};
    for (int w = 0; w < e.count; ++w) entry.push_back(e.words[w]);
    log.push_back(std::move(entry));
  }
  tick["log"] = std::move(log);
  json devices = json::array();
  for (const DeviceStats& d : collectDeviceStats(engine)) {
    devices.push_back({{"id", d.id},
                       {"name", utf16ToUtf8(d.name)},
                       {"transport", utf16ToUtf8(d.transport)},
                       {"watch", d.watch},
                       {"present", d.present},
                       {"msgs", d.msgs},
                       {"rate", tenths(d.rate)}});
  }
  tick["devices"] = std::move(devices);
  json list = json::array();
  // Each notice is already JSON text. Parsing it nests it as a value; pushing the text itself
  // would put an escaped string in the list.
  for (const std::u16string& n : notices().drain()) list.push_back(json::parse(utf16ToUtf8(n)));
  tick["notices"] = std::move(list);
  return utf8ToUtf16(tick.dump());
}

// The builder is a template argument, so both benchmarks share this loop and differ only in the
// function called.
template <std::u16string (*Build)(Engine&)>
void runTick(benchmark::State& state) {
  Engine engine;
  fillEngine(engine);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Refilling is kept out of the measured time. Freeing the finished string is not, since it is
    // destroyed at the end of the body with the timer running.
    state.PauseTiming();
    refill(engine);
    state.ResumeTiming();
    std::u16string tick = Build(engine);
    bytes = tick.size();
    benchmark::DoNotOptimize(tick);
  }
  // Length of the last tick in UTF-16 code units, not bytes.
  state.counters["units"] = static_cast<double>(bytes);
}

void BM_BuildTick(benchmark::State& state) { runTick<buildTick>(state); }
void BM_TickWithNlohmann(benchmark::State& state) { runTick<tickWithNlohmann>(state); }

BENCHMARK(BM_BuildTick)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickWithNlohmann)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvel
