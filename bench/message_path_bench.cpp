// The message path per message: one port passing, one port joined to four,
// a message removed by a filter, a message dropped while flooded, and eight
// ports fed by eight threads at once. A drain thread empties the monitor
// every 33 ms the way the window timer does. Heap allocations are counted
// through the global operator new of this binary.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "portengines/port_engine.h"
#include "support/counting_operator_new.h"
#include "traffic/message_path.h"
#include "traffic/monitor_log.h"

namespace {

std::atomic<std::uint64_t> heapAllocations{0};

}  // namespace

void korvel::bench::countAllocation() { heapAllocations.fetch_add(1, std::memory_order_relaxed); }

namespace korvel {
namespace {

struct alignas(64) SinkPort {
  std::uint64_t received = 0;
};

// Accepts every message into a per-port counter, so the engine adds no
// shared point of its own.
class SinkPortEngine final : public PortEngine {
 public:
  PortHandle create(const char16_t*, PortReceiveCallback, void*, std::uint32_t) override { return nullptr; }
  void close(PortHandle) override {}
  bool send(PortHandle handle, const std::uint8_t*, std::uint32_t) override {
    ++static_cast<SinkPort*>(handle)->received;
    return true;
  }
};

class Drainer {
 public:
  explicit Drainer(Engine& engine) : engine_(engine) {
    entries_.reserve(MONITOR_CAPACITY);
    thread_ = std::thread([this] { run(); });
  }
  ~Drainer() {
    {
      std::lock_guard lock(lock_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

 private:
  void run() {
    std::unique_lock lock(lock_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(33), [this] { return stop_; })) {
      lock.unlock();
      drainMonitor(engine_, entries_);
      lock.lock();
    }
  }

  Engine& engine_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::vector<MonitorEntry> entries_;
  std::thread thread_;
};

// One engine with `count` open ports, the guard off unless a case floods.
struct World {
  explicit World(int count) : engineScope(PortEngineKind::PortDriver, sinkEngine) {
    engine.putSettings({false, 5000, true});
    sinks.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      auto port = std::make_shared<Engine::Port>();
      port->config.id = i + 1;
      sinks[static_cast<std::size_t>(i)] = std::make_unique<SinkPort>();
      port->handle = sinks[static_cast<std::size_t>(i)].get();
      port->link = std::make_unique<PortLink>(PortLink{&engine, port});
      port->live = true;
      port->publishRoute();
      engine.ports.push_back(port);
    }
  }

  void joinFirstToRest() {
    auto& source = *engine.ports[0];
    auto targets = std::make_shared<std::vector<std::weak_ptr<Engine::Port>>>();
    for (std::size_t i = 1; i < engine.ports.size(); ++i) {
      targets->push_back(engine.ports[i]);
      source.config.joins.push_back(engine.ports[i]->config.id);
    }
    std::lock_guard lock(source.lock);
    source.joinTargets = std::move(targets);
    source.publishRoute();
  }

  SinkPortEngine sinkEngine;
  ScopedPortEngine engineScope;
  Engine engine;
  std::vector<std::unique_ptr<SinkPort>> sinks;
};

const std::uint8_t kNoteOn[3] = {0x90, 0x3C, 0x64};

// Where every message fed must have gone, so that a broken set-up cannot
// pass for a fast one.
enum class Fate { Passed, Blocked, Dropped };

void runOnePort(benchmark::State& state, World& world, Fate fate) {
  Engine::Port& port = *world.engine.ports[0];
  void* link = port.link.get();
  // The monitor's rings for this thread exist from here on.
  for (int i = 0; i < 100; ++i) receiveCallback(port.handle, kNoteOn, 3, link);
  drainMonitor(world.engine);
  for (int i = 0; i < 100; ++i) receiveCallback(port.handle, kNoteOn, 3, link);
  Drainer drainer(world.engine);
  const std::uint64_t allocsBefore = heapAllocations.load();
  for (auto _ : state) receiveCallback(port.handle, kNoteOn, 3, link);
  const std::uint64_t allocs = heapAllocations.load() - allocsBefore;
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs/msg"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
  const std::uint64_t fed = 200 + static_cast<std::uint64_t>(state.iterations());
  bool right = port.msgs.load() == fed && port.blocked.load() == (fate == Fate::Blocked ? fed : 0) &&
               port.dropped.load() == (fate == Fate::Dropped ? fed : 0);
  for (const auto& sink : world.sinks) right = right && sink->received == (fate == Fate::Passed ? fed : 0);
  if (!right) state.SkipWithError("the messages did not all go where the case sends them");
}

// The least a passing message must cost on this machine, to hold
// OnePortPasses against: one read of the monotonic clock, one uncontended
// mutex lock and unlock, eight relaxed counter updates and one 16-byte copy
// into a ring, nothing else.
void BM_MessageFloor(benchmark::State& state) {
  struct Slot {
    std::uint64_t time;
    std::uint32_t word;
    std::int32_t id;
  };
  static_assert(sizeof(Slot) == 16);
  std::mutex lock;
  std::vector<Slot> ring(MONITOR_CAPACITY);
  std::size_t tail = 0;
  struct alignas(64) Counters {
    std::atomic<std::uint64_t> field[8];
  } counters{};
  const std::uint32_t word = 0x20903C64;
  for (auto _ : state) {
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (auto& c : counters.field) c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    std::lock_guard guard(lock);
    ring[tail] = Slot{now, word, 1};
    tail = tail + 1 == ring.size() ? 0 : tail + 1;
  }
  benchmark::DoNotOptimize(ring.data());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MessageFloor);

void BM_OnePortPasses(benchmark::State& state) {
  World world(1);
  runOnePort(state, world, Fate::Passed);
}
BENCHMARK(BM_OnePortPasses);

void BM_OnePortJoinedToFour(benchmark::State& state) {
  World world(5);
  world.joinFirstToRest();
  runOnePort(state, world, Fate::Passed);
}
BENCHMARK(BM_OnePortJoinedToFour);

void BM_RemovedByFilter(benchmark::State& state) {
  World world(1);
  Filters noChannels;
  noChannels.channels = 0;
  world.engine.ports[0]->filters = noChannels;
  world.engine.ports[0]->config.filters = noChannels;
  world.engine.ports[0]->publishRoute();
  runOnePort(state, world, Fate::Blocked);
}
BENCHMARK(BM_RemovedByFilter);

void BM_DroppedWhileFlooded(benchmark::State& state) {
  World world(1);
  world.engine.putSettings({true, 200, false});
  world.engine.ports[0]->flooded = true;
  runOnePort(state, world, Fate::Dropped);
}
BENCHMARK(BM_DroppedWhileFlooded);

// Each thread feeds its own port; items per second is the aggregate.
std::unique_ptr<World> sharedWorld;
std::unique_ptr<Drainer> sharedDrainer;
std::uint64_t sharedAllocsBefore = 0;

void BM_PortsFedInParallel(benchmark::State& state) {
  if (state.thread_index() == 0) {
    sharedWorld = std::make_unique<World>(state.threads());
    for (auto& port : sharedWorld->engine.ports) {
      for (int i = 0; i < 100; ++i) receiveCallback(port->handle, kNoteOn, 3, port->link.get());
    }
    sharedDrainer = std::make_unique<Drainer>(sharedWorld->engine);
    sharedAllocsBefore = heapAllocations.load();
  }
  // Ports and drainer exist once every thread passes the loop's start.
  Engine::Port* port = nullptr;
  void* link = nullptr;
  for (auto _ : state) {
    if (port == nullptr) {
      port = sharedWorld->engine.ports[static_cast<std::size_t>(state.thread_index())].get();
      link = port->link.get();
    }
    receiveCallback(port->handle, kNoteOn, 3, link);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    const std::uint64_t allocs = heapAllocations.load() - sharedAllocsBefore;
    state.counters["allocs/msg"] =
        static_cast<double>(allocs) /
        static_cast<double>(state.iterations() * static_cast<std::uint64_t>(state.threads()));
    // Every thread is past its loop here: each port sent on all it counted.
    bool right = sharedWorld->engine.ports[0]->msgs.load() == 100 + static_cast<std::uint64_t>(state.iterations());
    for (std::size_t i = 0; i < sharedWorld->sinks.size(); ++i) {
      const std::uint64_t counted = sharedWorld->engine.ports[i]->msgs.load();
      right = right && counted > 100 && sharedWorld->sinks[i]->received == counted;
    }
    if (!right) state.SkipWithError("the messages did not all go where the case sends them");
    sharedDrainer.reset();
    sharedWorld.reset();
  }
}
BENCHMARK(BM_PortsFedInParallel)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace korvel
