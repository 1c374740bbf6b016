// Network sessions over this machine's loopback: what a passing message
// costs on the port's thread with one participant (beside
// BM_OnePortPasses), the time from the port to the other side's delivery,
// and the network thread's share of a core at 10000 messages a second to
// four participants.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "network/network_thread.h"
#include "network/session.h"
#include "portengines/port_engine.h"
#include "traffic/message_path.h"
#include "traffic/monitor_log.h"

namespace korvel {
namespace {

using Clock = std::chrono::steady_clock;

std::set<int> tasks() {
  std::set<int> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
    out.insert(std::stoi(e.path().filename()));
  return out;
}

// Nanoseconds a thread of this process has run on a processor.
std::uint64_t cpuNsOf(int tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  std::uint64_t ns = 0;
  in >> ns;
  return ns;
}

std::uint64_t steadyUs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count());
}

// The receiving side: sessions on a network thread of their own that count
// what arrives and note when the newest message came.
struct Receivers {
  explicit Receivers(int count, std::uint16_t senderPort) : thread([](void*) { return steadyUs(); }, nullptr) {
    for (int i = 0; i < count; ++i) {
      network::SessionSettings s;
      s.name = u"Receiver";
      s.port = static_cast<std::uint16_t>(senderPort + 100 + 2 * i);
      s.bind = {platform::kLoopbackAddress};
      s.connect = {{platform::kLoopbackAddress, senderPort}};
      auto session = std::make_shared<network::Session>(s, &Receivers::deliver, this);
      if (session->open(steadyUs())) {
        thread.add(session);
        sessions.push_back(session);
      }
    }
  }
  static void deliver(void* context, std::uint32_t, const std::uint8_t* data, std::uint32_t length) {
    auto* self = static_cast<Receivers*>(context);
    self->arrived.fetch_add(1, std::memory_order_relaxed);
    if (length == 3) self->lastValue.store(data[2], std::memory_order_release);
  }

  network::NetworkThread thread;
  std::vector<std::shared_ptr<network::Session>> sessions;
  std::atomic<std::uint64_t> arrived{0};
  std::atomic<int> lastValue{-1};
};

class NoPortEngine final : public PortEngine {
 public:
  PortHandle create(const char16_t*, PortReceiveCallback, void*, std::uint32_t) override { return nullptr; }
  void close(PortHandle) override {}
  bool send(PortHandle, const std::uint8_t*, std::uint32_t) override { return true; }
};

// One port whose session listens on loopback, for receivers to invite;
// the engine's own network thread runs it.
struct NetWorld {
  NetWorld() : scope(PortEngineKind::PortDriver, portEngine) {
    engine.putSettings({false, 100000, true});
    std::u16string err;
    const std::int32_t id = engine.addPort(u"Net", err, true, 0);
    port = engine.findPort(id);
    network::NetworkConfig config;
    config.on = true;
    config.port = 45500;
    config.bind = {u"127.0.0.1"};
    config.allowLocal = true;
    const std::set<int> before = tasks();
    ok = engine.setNetwork(id, config, err);
    for (int tid : tasks()) {
      if (!before.contains(tid)) networkTid = tid;
    }
    std::lock_guard lock(port->lock);
    session = port->session;
    // A handle of its own, as an open port has, so the path sends to the engine too.
    port->handle = &portEngine;
    port->link = std::make_unique<PortLink>(PortLink{&engine, port});
    port->live = true;
  }
  ~NetWorld() {
    std::lock_guard guard(port->handleLock);
    port->handle = nullptr;
  }
  bool connectedTo(std::size_t n) {
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until) {
      std::size_t up = 0;
      for (const auto& p : session->status().participants) up += p.state == network::ParticipantState::Connected;
      if (up >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  NoPortEngine portEngine;
  ScopedPortEngine scope;
  Engine engine;
  std::shared_ptr<Engine::Port> port;
  std::shared_ptr<network::Session> session;
  bool ok = false;
  int networkTid = 0;  // the engine's network thread, started by the session
};

// Empties the monitor about thirty times a second, as the window does.
struct MonitorDrain {
  explicit MonitorDrain(Engine& engine)
      : thread([this, &engine] {
          std::vector<MonitorEntry> entries;
          while (!stop.load()) {
            drainMonitor(engine, entries);
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
          }
        }) {}
  ~MonitorDrain() {
    stop = true;
    thread.join();
  }
  std::atomic<bool> stop{false};
  std::thread thread;
};

// The port with `count` participants, invited from a network thread of
// their own, and its monitor drained.
struct Connected {
  explicit Connected(int count)
      : receivers(count, world.session ? world.session->status().port : 0),
        ready(world.ok && world.networkTid != 0 && world.connectedTo(static_cast<std::size_t>(count))),
        drain(world.engine) {}
  NetWorld world;
  Receivers receivers;
  bool ready;
  MonitorDrain drain;
};

void BM_OnePortPassesToOneParticipant(benchmark::State& state) {
  Connected c(1);
  if (!c.ready) {
    state.SkipWithError("no session on loopback");
    return;
  }
  NetWorld& world = c.world;
  std::uint8_t note[3] = {0x90, 0x3C, 0x64};
  void* link = world.port->link.get();
  std::uint64_t n = 0;
  for (auto _ : state) {
    receiveCallback(world.port->handle, note, 3, link);
    note[2] = static_cast<std::uint8_t>(1 + (note[2] % 126));
    // The benchmark passes messages far faster than any port: it lets the
    // network thread catch up now and then (untimed), so that every message
    // is handed over rather than found the outbox full.
    if (++n % 4096 == 0) {
      state.PauseTiming();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["outbox dropped"] = static_cast<double>(world.session->outbox().dropped());
}
BENCHMARK(BM_OnePortPassesToOneParticipant);

// From the port's message path to the other session's delivery, one message
// at a time; the median and the 99th percentile in microseconds.
void BM_NetworkRoundTrip(benchmark::State& state) {
  Connected c(1);
  if (!c.ready) {
    state.SkipWithError("no session on loopback");
    return;
  }
  NetWorld& world = c.world;
  Receivers& receivers = c.receivers;
  void* link = world.port->link.get();
  std::vector<double> us;
  std::uint8_t value = 1;
  for (auto _ : state) {
    value = static_cast<std::uint8_t>(1 + value % 126);
    const std::uint8_t note[3] = {0x90, 0x3C, value};
    const auto t0 = Clock::now();
    receiveCallback(world.port->handle, note, 3, link);
    while (receivers.lastValue.load(std::memory_order_acquire) != value) {
      if (Clock::now() - t0 > std::chrono::seconds(1)) break;
    }
    const double took = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    us.push_back(took);
    state.SetIterationTime(took / 1e6);
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["median us"] = us[us.size() / 2];
    state.counters["p99 us"] = us[us.size() * 99 / 100];
  }
}
BENCHMARK(BM_NetworkRoundTrip)->UseManualTime()->Iterations(3000);

// 10000 messages a second for three seconds into a port whose session has
// four participants; the engine's network thread's processor time over
// the wall time.
void BM_NetworkThreadAt10000PerSecondToFour(benchmark::State& state) {
  Connected c(4);
  if (!c.ready) {
    state.SkipWithError("no session with four participants on loopback");
    return;
  }
  NetWorld& world = c.world;
  Receivers& receivers = c.receivers;
  void* link = world.port->link.get();
  const std::uint8_t note[3] = {0x90, 0x3C, 0x64};
  for (auto _ : state) {
    // First a second with the participants connected and nothing to send,
    // once their first quick clock exchanges are over.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const std::uint64_t idle0 = cpuNsOf(world.networkTid);
    const auto idleStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double idleWall = std::chrono::duration<double>(Clock::now() - idleStart).count();
    state.counters["idle % of a core"] =
        100.0 * static_cast<double>(cpuNsOf(world.networkTid) - idle0) / 1e9 / idleWall;
    const std::uint64_t cpu0 = cpuNsOf(world.networkTid);
    const std::uint64_t arrived0 = receivers.arrived.load();
    const auto start = Clock::now();
    for (int ms = 0; ms < 3000; ++ms) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
      for (int i = 0; i < 10; ++i) receiveCallback(world.port->handle, note, 3, link);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const std::uint64_t cpu = cpuNsOf(world.networkTid) - cpu0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    state.counters["net thread % of a core"] = 100.0 * static_cast<double>(cpu) / 1e9 / wall;
    state.counters["delivered"] = static_cast<double>(receivers.arrived.load() - arrived0);
  }
}
BENCHMARK(BM_NetworkThreadAt10000PerSecondToFour)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvel
