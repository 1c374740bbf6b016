// The JACK engine against a JACK server of its own (dummy back end, 48 kHz,
// 128 frames a cycle):
// - RoundTrip: 10000 messages from a test client through one Korvel port to
//   a second test client; counters give how many arrived in the cycle they
//   were sent in, in the next one, and later.
// - ProcessCallback/10000: 64 ports fed 10000 messages a second between them; the
//   callback's own time per cycle (median, 99th and 99.9th percentile,
//   largest) and the heap allocations made on JACK's process thread while
//   Korvel's callback ran, through this binary's global operator new.
//   ProcessCallback/0 is the same with no traffic.
// - ProcessFloor: the same ports and traffic through a bare client that
//   only copies each input's events to its output, timed the same way:
//   what JACK's own calls cost on this machine, which no callback beats.
// - WatchedInputs/10000: the 64 quiet ports of ProcessCallback/0 and 8
//   watched hardware inputs (a client's physical outputs) fed 10000
//   messages a second between them, timed the same way: the watch's part of
//   the callback is the difference to ProcessCallback/0.
// Each runs once: the figures are the counters, not the iteration time. The
// server runs with real-time priority, as on a music machine, unless
// KORVEL_BENCH_NO_RT is set.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "platform/clock.h"
#include "portengines/jack/jack_port_engine.h"
#include "portengines/port_engine.h"
#include "sim/jack_client.h"
#include "sim/jack_server.h"
#include "support/counting_operator_new.h"
#include "traffic/device_list.h"
#include "traffic/monitor_log.h"
#include "traffic/watched_inputs.h"

namespace {

std::atomic<std::uint64_t> processAllocations{0};

void countIfInCycle() {
  if (korvel::jack::JackPortEngine::inProcessCycle()) processAllocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void korvel::bench::countAllocation() { countIfInCycle(); }

namespace korvel {
namespace {

using namespace std::chrono_literals;
using sim::JackClient;
using sim::JackServer;

// A server, the engine core served by a fresh JACK engine, and `ports` ports.
struct Rig {
  explicit Rig(int ports) {
    if (!server.started() || !portEngine->probe()) return;
    scope = std::make_unique<ScopedPortEngine>(PortEngineKind::Jack, *portEngine);
    engine = std::make_unique<Engine>();
    // The figures are about the path, not the guard.
    engine->putSettings(EngineSettings{false, 100000, true});
    if (!engine->startEngine()) return;
    for (int i = 0; i < ports; ++i) {
      std::u16string err;
      const std::int32_t id = engine->addPort(u"Port " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                                  std::u16string(1, static_cast<char16_t>(u'a' + i / 26)),
                                              err, true, 0);
      auto port = engine->findPort(id);
      std::lock_guard guard(port->handleLock);
      if (port->handle == nullptr) return;
      handles.push_back(port->handle);
    }
    ready = true;
  }
  ~Rig() {
    engine.reset();
    scope.reset();
  }

  JackServer server{std::getenv("KORVEL_BENCH_NO_RT") == nullptr};
  std::unique_ptr<jack::JackPortEngine> portEngine = std::make_unique<jack::JackPortEngine>(jack::jackLibrary());
  std::unique_ptr<ScopedPortEngine> scope;
  std::unique_ptr<Engine> engine;
  std::vector<PortHandle> handles;
  bool ready = false;
};

// Drains the monitor every 33 ms, as the window timer does.
struct Drainer {
  explicit Drainer(Engine& engine)
      : thread([this, &engine] {
          std::vector<MonitorEntry> entries;
          while (!stop.load()) {
            drainMonitor(engine, entries);
            std::this_thread::sleep_for(33ms);
          }
        }) {}
  ~Drainer() {
    stop = true;
    thread.join();
  }
  std::atomic<bool> stop{false};
  std::thread thread;
};

// Queues `total` messages at about `perSecond`, each for output i % outputs.
void feed(JackClient& client, int total, int perSecond, std::size_t outputs) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < total; ++i) {
    const auto due = start + std::chrono::microseconds(static_cast<std::int64_t>(i) * 1000000 / perSecond);
    std::this_thread::sleep_until(due);
    client.send({0xB0, static_cast<std::uint8_t>(i & 0x7F), static_cast<std::uint8_t>((i >> 7) & 0x7F)},
                static_cast<std::size_t>(i) % outputs);
  }
}

// The measured part: three seconds at `perSecond` over `ports` outputs, or
// three quiet seconds; then the last cycles end.
void playForThreeSeconds(JackClient& player, int perSecond, std::size_t ports) {
  if (perSecond > 0) {
    feed(player, 3 * perSecond, perSecond, ports);
  } else {
    std::this_thread::sleep_for(3s);
  }
  player.waitForSent(10s);
  std::this_thread::sleep_for(20ms);
}

void RoundTrip(benchmark::State& state) {
  constexpr int kMessages = 10000;
  Rig rig(1);
  JackClient player("bench-player"), listener("bench-listener");
  if (!rig.ready || !player.ok() || !listener.ok() ||
      !player.connect(player.sendPort(), rig.portEngine->inputPortName(rig.handles[0])) ||
      !listener.connect(rig.portEngine->outputPortName(rig.handles[0]), listener.recvPort())) {
    state.SkipWithError("no JACK server");
    return;
  }
  Drainer drainer(*rig.engine);
  for (auto _ : state) {
    feed(player, kMessages, 10000, 1);
    player.waitForSent(10s);
    listener.waitForReceived(kMessages, 10s);
  }
  // Each message carries its number in its two data bytes.
  std::map<int, std::uint32_t> sentIn;
  for (const auto& e : player.sent()) sentIn[e.bytes[1] | e.bytes[2] << 7] = e.cycle;
  std::uint64_t same = 0, next = 0, later = 0, lost = 0;
  const auto received = listener.received();
  for (const auto& e : received) {
    const auto it = sentIn.find(e.bytes[1] | e.bytes[2] << 7);
    if (it == sentIn.end()) continue;
    const std::uint32_t cycles = (e.cycle - it->second) / JackServer::kPeriod;
    (cycles == 0 ? same : cycles == 1 ? next : later) += 1;
  }
  lost = kMessages - received.size();
  state.counters["sameCycle"] = static_cast<double>(same);
  state.counters["nextCycle"] = static_cast<double>(next);
  state.counters["later"] = static_cast<double>(later);
  state.counters["lost"] = static_cast<double>(lost);
}
BENCHMARK(RoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

void putCycleCounters(benchmark::State& state, const jack::CycleTimes& times) {
  std::uint32_t largest = 0;
  for (std::size_t us = 0; us < times.counts.size(); ++us) {
    if (times.counts[us] != 0) largest = static_cast<std::uint32_t>(us);
  }
  state.counters["cycles"] = static_cast<double>(times.cycles);
  state.counters["medianUs"] = times.percentile(0.5);
  state.counters["p99Us"] = times.percentile(0.99);
  state.counters["p999Us"] = times.percentile(0.999);
  state.counters["maxUs"] = largest;
}

// The engine's figures: the player plays a warm-up second (which warms up
// the caches and the pages the monitor writes into; allocations there are
// counted apart), then three timed seconds; `messages` counts what Korvel
// took in.
template <class Count>
void measureEngine(benchmark::State& state, Rig& rig, JackClient& player, int perSecond, std::size_t outputs,
                   Count&& messages) {
  Drainer drainer(*rig.engine);
  if (perSecond > 0) feed(player, perSecond, perSecond, outputs);
  player.waitForSent(10s);
  const std::uint64_t warmUpAllocations = processAllocations.exchange(0);
  rig.portEngine->resetCycleTimes();
  for (auto _ : state) playForThreeSeconds(player, perSecond, outputs);
  putCycleCounters(state, rig.portEngine->cycleTimes());
  state.counters["msgs"] = static_cast<double>(messages());
  state.counters["allocWarmUp"] = static_cast<double>(warmUpAllocations);
  state.counters["allocInCycles"] = static_cast<double>(processAllocations.load());
}

void ProcessCallback(benchmark::State& state) {
  constexpr int kPorts = 64;
  const int kPerSecond = static_cast<int>(state.range(0));
  Rig rig(kPorts);
  JackClient player("bench-player", kPorts);
  bool wired = rig.ready && player.ok();
  for (int i = 0; wired && i < kPorts; ++i) {
    wired = player.connect(player.sendPort(static_cast<std::size_t>(i)), rig.portEngine->inputPortName(rig.handles[i]));
  }
  if (!wired) {
    state.SkipWithError("no JACK server");
    return;
  }
  measureEngine(state, rig, player, kPerSecond, kPorts, [&] {
    std::uint64_t msgs = 0;
    for (const auto& port : rig.engine->snapshotPorts()) msgs += port->msgs.load();
    return msgs;
  });
}
// 10000 messages a second, and none: what the 64 ports cost on their own.
BENCHMARK(ProcessCallback)->Arg(10000)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

// A client with `ports` input and output pairs whose callback copies every
// input event to the pair's output, clearing an output only after a cycle
// that wrote it, as Korvel's does.
class FloorClient {
 public:
  explicit FloorClient(int ports) : jack_(jack::jackLibrary()), frequency_(platform::perfFrequency()) {
    if (!jack_.load()) return;
    jack::Status status = 0;
    client_ = jack_.clientOpen("bench-floor", jack::kNoStartServer, &status);
    if (client_ == nullptr) return;
    for (int i = 0; i < ports; ++i) {
      Pair pair;
      pair.in =
          jack_.portRegister(client_, ("in " + std::to_string(i)).c_str(), jack::kMidiType, jack::kPortIsInput, 0);
      pair.out =
          jack_.portRegister(client_, ("out " + std::to_string(i)).c_str(), jack::kMidiType, jack::kPortIsOutput, 0);
      if (pair.in == nullptr || pair.out == nullptr) return;
      pairs_.push_back(pair);
    }
    ok_ = jack_.setProcessCallback(client_, &FloorClient::process, this) == 0 && jack_.activate(client_) == 0;
  }
  ~FloorClient() {
    if (client_ != nullptr) jack_.clientClose(client_);
  }
  bool ok() const { return ok_; }
  std::string inputName(int i) const { return std::string(jack_.getClientName(client_)) + ":in " + std::to_string(i); }
  jack::CycleTimes times() const {
    jack::CycleTimes t;
    for (std::size_t us = 0; us < t.counts.size(); ++us) {
      t.counts[us] = counts_[us].load(std::memory_order_relaxed);
      t.cycles += t.counts[us];
    }
    return t;
  }
  void resetTimes() {
    for (auto& c : counts_) c.store(0, std::memory_order_relaxed);
  }
  std::uint64_t events() const { return events_.load(std::memory_order_relaxed); }

 private:
  struct Pair {
    jack::Port* in = nullptr;
    jack::Port* out = nullptr;
    bool dirty = true;
  };

  static int process(jack::Frames frames, void* arg) { return static_cast<FloorClient*>(arg)->cycle(frames); }
  int cycle(jack::Frames frames) {
    const std::int64_t started = platform::perfCounter();
    std::uint64_t copied = 0;
    for (Pair& pair : pairs_) {
      void* in = jack_.portGetBuffer(pair.in, frames);
      const std::uint32_t count = jack_.midiGetEventCount(in);
      if (count == 0 && !pair.dirty) continue;
      void* out = jack_.portGetBuffer(pair.out, frames);
      jack_.midiClearBuffer(out);
      for (std::uint32_t i = 0; i < count; ++i) {
        jack::MidiEvent event{};
        if (jack_.midiEventGet(&event, in, i) == 0 &&
            jack_.midiEventWrite(out, event.time, event.buffer, event.size) == 0) {
          ++copied;
        }
      }
      pair.dirty = count != 0;
    }
    auto us = static_cast<std::uint64_t>((platform::perfCounter() - started) * 1000000 / frequency_);
    if (us >= jack::CycleTimes::kBuckets) us = jack::CycleTimes::kBuckets - 1;
    counts_[us].fetch_add(1, std::memory_order_relaxed);
    events_.fetch_add(copied, std::memory_order_relaxed);
    return 0;
  }

  jack::JackLibrary& jack_;
  jack::Client* client_ = nullptr;
  std::vector<Pair> pairs_;
  bool ok_ = false;
  std::int64_t frequency_;
  std::array<std::atomic<std::uint64_t>, jack::CycleTimes::kBuckets> counts_{};
  std::atomic<std::uint64_t> events_{0};
};

void ProcessFloor(benchmark::State& state) {
  constexpr int kPorts = 64;
  const int kPerSecond = static_cast<int>(state.range(0));
  JackServer server{std::getenv("KORVEL_BENCH_NO_RT") == nullptr};
  FloorClient floor(kPorts);
  JackClient player("bench-player", kPorts);
  bool wired = server.started() && floor.ok() && player.ok();
  for (int i = 0; wired && i < kPorts; ++i) {
    wired = player.connect(player.sendPort(static_cast<std::size_t>(i)), floor.inputName(i));
  }
  if (!wired) {
    state.SkipWithError("no JACK server");
    return;
  }
  if (kPerSecond > 0) feed(player, kPerSecond, kPerSecond, kPorts);
  player.waitForSent(10s);
  floor.resetTimes();
  for (auto _ : state) playForThreeSeconds(player, kPerSecond, kPorts);
  putCycleCounters(state, floor.times());
  state.counters["msgs"] = static_cast<double>(floor.events());
}
BENCHMARK(ProcessFloor)->Arg(10000)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

void WatchedInputs(benchmark::State& state) {
  constexpr int kPorts = 64;
  constexpr int kInputs = 8;
  const int kPerSecond = static_cast<int>(state.range(0));
  Rig rig(kPorts);
  JackClient keyboards("bench-keys", kInputs, true);
  int watched = 0;
  if (rig.ready && keyboards.ok()) {
    rescanDevices(*rig.engine);
    for (const DeviceStats& d : collectDeviceStats(*rig.engine))
      watched += watchDevice(*rig.engine, d.id, true) ? 1 : 0;
  }
  if (watched != kInputs) {
    state.SkipWithError("no JACK server, or the inputs were not watched");
    return;
  }
  measureEngine(state, rig, keyboards, kPerSecond, kInputs, [&] {
    std::uint64_t msgs = 0;
    for (const DeviceStats& d : collectDeviceStats(*rig.engine)) msgs += d.msgs;
    return msgs;
  });
}
BENCHMARK(WatchedInputs)->Arg(10000)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvel
