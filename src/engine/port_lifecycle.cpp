#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "base/notices.h"
#include "engine/engine.h"
#include "engine/trace.h"
#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "platform/winmm.h"
#include "portengines/port_engine.h"
#include "portengines/port_engine_table.h"
#include "traffic/message_path.h"

namespace korvel {

namespace {

// A port closed by us a moment ago may still be listed as a MIDI device;
// its name is looked up again this often, this many times, this long.
constexpr std::uint32_t kNameLookIntervalMs = 100;
constexpr int kNameLooks = 30;
constexpr std::uint64_t kNameWaitMs = 6000;

constexpr std::u16string_view kNoNameText = u"Give the port a name.";

// The embeddings, overrides and isolates of bidirectional text: inside a
// name they would turn the names shown around it back to front.
bool isBidiControl(char16_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

std::u16string duplicateNameText(std::u16string_view name) {
  return u"There is already a port called \"" + std::u16string(name) + u"\".";
}

void eraseId(std::vector<std::int32_t>& ids, std::int32_t id) { std::erase(ids, id); }

// A session without a name of its own goes by the port's.
void renameSession(Engine& engine, const std::shared_ptr<Engine::Port>& port) REQUIRES(engine.opLock) {
  std::u16string ignored;
  engine.applyNetwork(port, ignored);
}

// Whether a MIDI input or output of the system has the name while none of
// our live ports does: then another program has it.
bool nameTakenByOthers(Engine& engine, const std::u16string& name) {
  std::vector<std::u16string> liveNames;
  for (const auto& p : engine.snapshotPorts()) {
    if (!p->live.load()) continue;
    std::lock_guard guard(p->lock);
    liveNames.push_back(p->config.name);
  }
  auto takenBy = [&](const std::optional<std::u16string>& device) {
    if (!device || !namesEqual(*device, name)) return false;
    return std::none_of(liveNames.begin(), liveNames.end(),
                        [&](const std::u16string& live) { return namesEqual(live, *device); });
  };
  auto& midi = platform::midiDevices();
  const std::uint32_t inputs = midi.inputCount();
  for (std::uint32_t i = 0; i < inputs; ++i) {
    if (takenBy(midi.inputName(i))) return true;
  }
  const std::uint32_t outputs = midi.outputCount();
  for (std::uint32_t i = 0; i < outputs; ++i) {
    if (takenBy(midi.outputName(i))) return true;
  }
  return false;
}

}  // namespace

bool Engine::nameClearsInTime(Port& port, const std::u16string& name) {
  bool taken = nameTakenByOthers(*this, name);
  // The name wait: a port of ours of that name, this record or another,
  // closed a moment ago may still be listed.
  const std::uint64_t closedAt = std::max(port.closedAt.load(), lastCloseOf(name));
  for (int looks = 0; taken && looks < kNameLooks; ++looks) {
    if (closedAt == 0) break;
    const std::uint64_t now = platform::tickMs();
    if (now >= closedAt && now - closedAt >= kNameWaitMs) break;
    platform::sleepMs(kNameLookIntervalMs);
    taken = nameTakenByOthers(*this, name);
  }
  return !taken;
}

std::u16string Engine::normalizeName(std::u16string_view name) {
  std::u16string n;
  n.reserve(name.size());
  for (char16_t c : name) {
    if (c >= 0x20 && c != 0x7F && !isBidiControl(c)) n.push_back(c);
  }
  const auto first = n.find_first_not_of(u' ');
  if (first == std::u16string::npos) return {};
  const auto last = n.find_last_not_of(u' ');
  n = n.substr(first, last - first + 1);
  if (n.size() > 31) {
    n.resize(31);
    // A character beyond the basic plane takes two units; its first half
    // alone is no character and would reach the device name broken.
    if (n.back() >= 0xD800 && n.back() <= 0xDBFF) n.pop_back();
  }
  while (!n.empty() && n.back() == u' ') n.pop_back();
  return n;
}

std::int32_t Engine::addPort(std::u16string_view name, std::u16string& errOut, bool enabled, std::int32_t requestedId) {
  const std::u16string n = normalizeName(name);
  if (n.empty()) {
    errOut = kNoNameText;
    return 0;
  }
  std::lock_guard op(opLock);
  std::shared_ptr<Port> port;
  {
    std::lock_guard table(tableLock);
    // Names change only under opLock, which we hold, so they can be read
    // here without taking each port's lock inside tableLock.
    for (const auto& p : ports) {
      if (namesEqual(p->nameUnderOpLock(), n)) {
        errOut = duplicateNameText(n);
        return 0;
      }
    }
    constexpr std::int32_t kLastId = std::numeric_limits<std::int32_t>::max();
    // An id must leave one after it for nextId, or the next add would wrap
    // to a negative id; such a request is treated as no request.
    std::int32_t id = nextId;
    if (requestedId > 0 && requestedId < kLastId &&
        std::none_of(ports.begin(), ports.end(), [&](const auto& p) { return p->id() == requestedId; })) {
      id = requestedId;
    }
    if (id >= kLastId) {
      errOut = u"Korvel has no port id left for a new port.";
      return 0;
    }
    nextId = std::max(nextId, id) + 1;
    PortConfig config;
    config.id = id;
    config.name = n;
    config.enabled = enabled;
    port = std::make_shared<Port>(std::move(config));
    ports.push_back(port);
  }
  if (running.load() && enabled && !openPort(port)) {
    std::lock_guard guard(port->lock);
    errOut = port->error;
  }
  return port->id();
}

bool Engine::openPort(const std::shared_ptr<Port>& port) {
  {
    std::lock_guard guard(port->handleLock);
    if (port->handle != nullptr) return true;
  }
  if (!running.load()) return false;
  PortConfig config;
  {
    std::lock_guard guard(port->lock);
    config = port->config;
    port->error.clear();
  }

  traceLine("open: name check");
  // The engine's own endpoints carry the port's name already.
  if (!ownLoopbackExists(config.name) && !nameClearsInTime(*port, config.name)) {
    std::lock_guard guard(port->lock);
    port->error = nameTakenText(config.name);
    return false;
  }

  auto link = std::make_unique<PortLink>(PortLink{this, port});
  PortHandle handle = nullptr;
  std::uint32_t code = 0;
  {
    BusyScope busy(*this, busyText(u"making", config.name));
    traceLine("open: create port");
    handle = createEnginePort(config.name.c_str(), &receiveCallback, link.get(), kMaxSysex);
    if (handle == nullptr) code = platform::lastError();
  }
  if (handle == nullptr) {
    link.reset();
    {
      std::lock_guard guard(port->lock);
      port->error = portEngineErrorText(code, config.name);
    }
    // An engine between two servers (JACK) makes no port now; this one
    // comes back with the lost ones once it serves again.
    if (liveAutoReopen.load() && !portEngineServing()) {
      port->lost.store(true);
      reopenPending.store(true);
    }
    return false;
  }
  {
    std::lock_guard guard(port->handleLock);
    port->handle = handle;
    port->link = std::move(link);
  }
  traceLine("open: live");
  port->live.store(true);
  return true;
}

void Engine::closePort(const std::shared_ptr<Port>& port) {
  PortHandle handle = nullptr;
  std::unique_ptr<PortLink> link;
  {
    std::lock_guard guard(port->handleLock);
    // Cleared while the handle is still stored: live never outlasts it.
    port->live.store(false);
    handle = std::exchange(port->handle, nullptr);
    link = std::move(port->link);
  }
  port->flooded.store(false);
  if (handle != nullptr) {
    const std::uint64_t now = platform::tickMs();
    port->closedAt.store(now);
    std::u16string name;
    {
      std::lock_guard guard(port->lock);
      name = port->config.name;
    }
    (void)lastCloseOf(name);  // drops the entries too old to matter
    std::erase_if(recentlyClosed, [&](const ClosedName& c) { return namesEqual(c.name, name); });
    recentlyClosed.push_back(ClosedName{name, now});
    BusyScope busy(*this, busyText(u"closing", name));
    traceLine("close: closing port");
    closeEnginePort(handle);
    traceLine("close: closed");
  }
  // Only now: until the close returned a callback could still hold it.
  link.reset();
}

std::uint64_t Engine::lastCloseOf(std::u16string_view name) {
  const std::uint64_t now = platform::tickMs();
  std::erase_if(recentlyClosed, [&](const ClosedName& c) { return now >= c.at && now - c.at >= kNameWaitMs; });
  for (const ClosedName& c : recentlyClosed) {
    if (namesEqual(c.name, name)) return c.at;
  }
  return 0;
}

bool Engine::removePort(std::int32_t id) {
  std::lock_guard op(opLock);
  auto port = findPort(id);
  if (!port) return false;
  stopSession(port);
  closePort(port);
  {
    std::lock_guard table(tableLock);
    std::erase(ports, port);
  }
  for (const auto& other : snapshotPorts()) {
    {
      std::lock_guard guard(other->lock);
      eraseId(other->config.joins, id);
    }
    rebuildJoinTargets(other);
  }
  return true;
}

bool Engine::renamePort(std::int32_t id, std::u16string_view newName, std::u16string& errOut) {
  const std::u16string n = normalizeName(newName);
  if (n.empty()) {
    errOut = kNoNameText;
    return false;
  }
  std::lock_guard op(opLock);
  auto port = findPort(id);
  if (!port) return false;
  bool sameDeviceName;
  {
    std::lock_guard guard(port->lock);
    if (port->config.name == n) return true;
    sameDeviceName = namesEqual(port->config.name, n);
  }
  for (const auto& other : snapshotPorts()) {
    if (other == port) continue;
    std::lock_guard guard(other->lock);
    if (namesEqual(other->config.name, n)) {
      errOut = duplicateNameText(n);
      return false;
    }
  }
  {
    PortHandle handle;
    {
      std::lock_guard guard(port->handleLock);
      handle = port->handle;
    }
    bool enabled;
    {
      std::lock_guard guard(port->lock);
      enabled = port->config.enabled;
    }
    // Where the engine renames an open port in place, what other programs
    // connected to it stays connected. Only this thread closes ports, so
    // the handle stays valid without its lock.
    if (handle != nullptr && enabled && port->live.load()) {
      platform::setLastError(0);
      if (renameEnginePort(handle, n.c_str())) {
        {
          std::lock_guard guard(port->lock);
          port->config.name = n;
          port->error.clear();
        }
        renameSession(*this, port);
        return true;
      }
      // Another port of the engine has the name (JACK: "A out" while "A"
      // is open): refused as an add of that name is, and nothing changes.
      if (platform::lastError() == platform::kErrorAlreadyExists) {
        errOut = nameTakenText(n);
        return false;
      }
    }
  }
  closePort(port);
  // A new name owes nothing to the listing of the old one. A change of
  // letter case alone is the same name to the system, whose listing of the
  // port just closed may linger, so that wait still applies.
  if (!sameDeviceName) port->closedAt.store(0);
  bool enabled;
  {
    std::lock_guard guard(port->lock);
    port->config.name = n;
    port->error.clear();
    enabled = port->config.enabled;
  }
  renameSession(*this, port);
  if (enabled && !openPort(port)) {
    std::lock_guard guard(port->lock);
    errOut = port->error;
    return false;
  }
  return true;
}

void Engine::movePort(std::int32_t id, int index) {
  std::lock_guard table(tableLock);
  auto it = std::find_if(ports.begin(), ports.end(), [&](const auto& p) { return p->id() == id; });
  if (it == ports.end()) return;
  auto port = *it;
  ports.erase(it);
  const int count = static_cast<int>(ports.size());
  const int at = std::clamp(index, 0, count);
  ports.insert(ports.begin() + at, std::move(port));
}

void Engine::setEnabled(std::int32_t id, bool enabled) {
  auto port = findPort(id);
  if (!port) return;
  std::lock_guard guard(port->lock);
  port->config.enabled = enabled;
  port->error.clear();
}

void Engine::applyEnabled(std::int32_t id) {
  std::lock_guard op(opLock);
  auto port = findPort(id);
  if (!port) return;
  bool enabled;
  {
    std::lock_guard guard(port->lock);
    enabled = port->config.enabled;
  }
  const bool live = port->live.load();
  if (enabled && !live) {
    openPort(port);
  } else if (!enabled && live) {
    closePort(port);
  }
  std::u16string err;
  if (!applyNetwork(port, err)) postNotice(u"error", err);
}

void Engine::setFilters(std::int32_t id, const Filters& filters) {
  auto port = findPort(id);
  if (!port) return;
  std::lock_guard guard(port->lock);
  port->config.filters = filters;
  port->filters = filters;
  port->publishRoute();
}

void Engine::setJoin(std::int32_t id, std::int32_t otherId, bool on) {
  std::lock_guard op(opLock);
  auto port = findPort(id);
  if (!port || otherId == id || !findPort(otherId)) return;
  {
    std::lock_guard guard(port->lock);
    eraseId(port->config.joins, otherId);
    if (on) port->config.joins.push_back(otherId);
  }
  rebuildJoinTargets(port);
}

void Engine::rebuildJoinTargets(const std::shared_ptr<Port>& port) {
  std::vector<std::int32_t> joins;
  {
    std::lock_guard guard(port->lock);
    joins = port->config.joins;
  }
  auto targets = std::make_shared<std::vector<std::weak_ptr<Port>>>();
  for (std::int32_t id : joins) {
    if (auto target = findPort(id)) targets->push_back(target);
  }
  JoinTargets list = std::move(targets);
  std::lock_guard guard(port->lock);
  port->joinTargets.swap(list);
  port->publishRoute();
}

void Engine::reopenPort(std::int32_t id) {
  std::lock_guard op(opLock);
  auto port = findPort(id);
  if (!port) return;
  port->flooded.store(false);
  port->windowCount.store(0);
  port->windowStart.store(platform::tickMs());
  port->rate.store(0.0);
  bool enabled;
  {
    std::lock_guard guard(port->lock);
    enabled = port->config.enabled;
  }
  if (!port->live.load() && enabled) openPort(port);
}

void Engine::resetStats(std::int32_t id) {
  auto port = findPort(id);
  if (!port) return;
  port->msgs.store(0);
  port->bytes.store(0);
  port->blocked.store(0);
  port->dropped.store(0);
  port->notes.store(0);
  port->peak.store(0.0);
  port->latSum.store(0.0);
  port->latMax.store(0.0);
  port->latCount.store(0);
}

}  // namespace korvel
