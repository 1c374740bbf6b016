/*
 * Keeps the engine's table of MIDI inputs in step with what is offered now, and copies it out as
 * plain values. A rescan takes its candidates from the port engine when that names a transport,
 * otherwise from WinMM, and matches them to the table by key, so an input found again keeps its id
 * and counters. The rescan holds opLock throughout and tableLock for the merge; the stats take
 * tableLock alone, and lower the rates of quiet inputs as they read them.
 */
#include "traffic/device_list.h"

#include <algorithm>
#include <mutex>

#include "base/rate_window.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/winmm.h"
#include "portengines/port_engine.h"
#include "traffic/watched_inputs.h"

namespace korvel {

namespace {

// A watched input quiet this long has its rate decay by kRateDecay a visit.
constexpr std::uint64_t kQuietBeforeDecayMs = 300;
// A stored rate of 10 falls to 6, then 3.6, then 2.16 on successive visits.
constexpr double kRateDecay = 0.6;

struct Candidate {
  std::u16string key;
  std::u16string name;
  // The WinMM input number; engine inputs are known by name and carry 0 here.
  std::uint32_t index;
};

std::u16string decimal(std::size_t n) {
  std::u16string out;
  // The body runs before the test, so 0 gives "0" and not an empty string.
  do {
    out.insert(out.begin(), static_cast<char16_t>(u'0' + n % 10));
    n /= 10;
  } while (n != 0);
  return out;
}

}  // namespace

namespace {

// The system's WinMM inputs, less Korvel's own ports (which WinMM lists too).
std::vector<Candidate> systemInputs(Engine& engine) {
  // Names are copied under each port's lock, so the comparisons below need none.
  std::vector<std::u16string> portNames;
  for (const auto& port : engine.snapshotPorts()) {
    std::lock_guard lock(port->lock);
    portNames.push_back(port->config.name);
  }

  auto& midi = platform::midiDevices();
  const std::uint32_t count = midi.inputCount();
  std::vector<Candidate> candidates;
  candidates.reserve(count);
  for (std::uint32_t index = 0; index < count; ++index) {
    std::optional<std::u16string> name = midi.inputName(index);
    if (!name) continue;
    // Korvel's own ports appear among the system's inputs; they are not hardware.
    const bool isPort =
        std::any_of(portNames.begin(), portNames.end(), [&](const std::u16string& p) { return namesEqual(p, *name); });
    if (isPort) continue;
    // Equal names are told apart by order: two inputs called "Keys" get the keys "Keys#0" and
    // "Keys#1".
    const std::size_t earlier = static_cast<std::size_t>(
        std::count_if(candidates.begin(), candidates.end(), [&](const Candidate& c) { return c.name == *name; }));
    std::u16string key = *name + u"#" + decimal(earlier);
    candidates.push_back(Candidate{std::move(key), std::move(*name), index});
  }
  return candidates;
}

// The port engine's own inputs: their names are unique already, and are
// the keys the watches are kept under.
std::vector<Candidate> engineInputs() {
  std::vector<Candidate> candidates;
  for (std::u16string& name : engineInputNames()) {
    std::u16string key = name;
    candidates.push_back(Candidate{std::move(key), std::move(name), 0});
  }
  return candidates;
}

}  // namespace

void rescanDevices(Engine& engine) {
  std::lock_guard op(engine.opLock);
  if (!engine.running.load()) return;

  const std::u16string_view engineTransport = engineInputTransport();
  const bool fromEngine = !engineTransport.empty();
  std::vector<Candidate> candidates = fromEngine ? engineInputs() : systemInputs(engine);
  const std::u16string transport = fromEngine ? std::u16string(engineTransport) : std::u16string(u"MIDI 1.0");

  {
    std::lock_guard table(engine.tableLock);
    // Every entry starts as absent; the candidates below mark theirs present again, and what stays
    // unmarked may be erased.
    for (const auto& device : engine.devices) device->present = false;
    for (auto& candidate : candidates) {
      auto found = std::find_if(engine.devices.begin(), engine.devices.end(),
                                [&](const std::shared_ptr<Engine::Device>& d) { return d->key == candidate.key; });
      Engine::Device* device = nullptr;
      if (found == engine.devices.end()) {
        auto created = std::make_shared<Engine::Device>();
        created->id = engine.nextDeviceId++;
        created->key = candidate.key;
        created->engine = &engine;
        created->engineListed = fromEngine;
        device = created.get();
        engine.devices.push_back(std::move(created));
      } else {
        device = found->get();
      }
      if (device->name != candidate.name) device->name = std::move(candidate.name);
      device->transport = transport;
      device->present = true;
      // An open input keeps the number it has; only a closed one takes the number from this scan.
      if (device->inputHandle == nullptr) device->deviceIndex = candidate.index;
    }
    // An absent device stays listed while it is watched or still holds an open input, so its entry
    // is there to match if the key returns.
    std::erase_if(engine.devices, [](const std::shared_ptr<Engine::Device>& d) {
      return !d->present && !d->watching.load() && d->inputHandle == nullptr && d->engineInput == nullptr;
    });
  }
  // Called once tableLock is released, with opLock still held.
  if (fromEngine) watchStoredInputs(engine);
}

std::vector<DeviceStats> collectDeviceStats(Engine& engine) {
  const std::uint64_t now = platform::tickMs();
  std::vector<DeviceStats> out;
  std::lock_guard table(engine.tableLock);
  out.reserve(engine.devices.size());
  for (const auto& device : engine.devices) {
    // Once per call, not per elapsed time: the tick's own pace sets how fast
    // a silent input's rate falls.
    if (now - device->windowStart.load() > kQuietBeforeDecayMs) device->rate.store(device->rate.load() * kRateDecay);
    const double rate = device->rate.load();
    out.push_back(DeviceStats{device->id, device->key, device->name, device->transport, device->watching.load(),
                              device->present, device->msgs.load(), shownRate(rate)});
  }
  return out;
}

}  // namespace korvel
