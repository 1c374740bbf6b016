// What the port engines deliver and what the page asks to send: arbitrary
// bytes and lengths into onPortData, arbitrary UMP words into sendWords,
// through a fake port engine that checks each message it is asked to send.
// Every message delivered is counted once, and then either blocked, dropped
// by the guard or sent on; no status the port's filters remove is sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/ump_codec.h"
#include "engine/engine.h"
#include "portengines/port_engine.h"
#include "traffic/message_path.h"
#include "traffic/monitor_log.h"

namespace {

using namespace korvel;

// What sendWords makes must be a whole MIDI 1.0 message; what onPortData
// passes on is whatever it was given, so only its bounds are checked there.
bool strictSends = false;
const std::uint8_t* givenData = nullptr;
std::uint32_t givenLength = 0;
korvel::Filters givenFilters;
PortHandle givenHandle = nullptr;
int sendsToGivenPort = 0;

// What the filters say they remove, written out from what each one means.
bool removes(const korvel::Filters& f, std::uint8_t status) {
  if (status >= 0x80 && status < 0xF0) return (f.channels >> (status & 0x0F) & 1) == 0;
  if (status == 0xF0) return f.sysex;
  if (status == 0xF8 || status == 0xFA || status == 0xFB || status == 0xFC) return f.clock;
  return status == 0xFE && f.sense;
}

class CheckingPortEngine final : public PortEngine {
 public:
  PortHandle create(const char16_t*, PortReceiveCallback, void*, std::uint32_t) override { return nullptr; }
  void close(PortHandle) override {}
  bool send(PortHandle handle, const std::uint8_t* data, std::uint32_t length) override {
    if (data == nullptr || length == 0) std::abort();
    if (!strictSends) {
      if (length != givenLength || std::memcmp(data, givenData, length) != 0) std::abort();
      if (removes(givenFilters, data[0])) std::abort();
      if (handle == givenHandle) ++sendsToGivenPort;
      return true;
    }
    const std::uint8_t status = data[0];
    if (status < 0x80) std::abort();
    if (status == 0xF0) {
      if (length < 2 || data[length - 1] != 0xF7) std::abort();
      for (std::uint32_t i = 1; i + 1 < length; ++i) {
        if (data[i] >= 0x80) std::abort();
      }
    } else {
      if (length != static_cast<std::uint32_t>(midiMessageLength(status))) std::abort();
      for (std::uint32_t i = 1; i < length; ++i) {
        if (data[i] >= 0x80) std::abort();
      }
    }
    return true;
  }
};

struct World {
  World() : scope(PortEngineKind::PortDriver, portEngine) {
    for (std::int32_t id = 1; id <= 2; ++id) {
      auto port = std::make_shared<Engine::Port>();
      port->config.id = id;
      port->handle = reinterpret_cast<PortHandle>(static_cast<std::uintptr_t>(id) * 16);
      port->link = std::make_unique<PortLink>(PortLink{&engine, port});
      port->live = true;
      port->publishRoute();
      std::lock_guard lock(engine.tableLock);
      engine.ports.push_back(port);
      ports.push_back(port);
    }
    // Port 1 copies into port 2, so the joined path runs too.
    auto joins = std::make_shared<std::vector<std::weak_ptr<Engine::Port>>>();
    joins->push_back(ports[1]);
    std::lock_guard lock(ports[0]->lock);
    ports[0]->config.joins = {2};
    ports[0]->joinTargets = std::move(joins);
    ports[0]->publishRoute();
  }
  CheckingPortEngine portEngine;
  ScopedPortEngine scope;
  Engine engine;
  std::vector<std::shared_ptr<Engine::Port>> ports;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  if (size < 2) return 0;
  const std::uint8_t mode = data[0];
  const std::uint8_t* rest = data + 1;
  const std::size_t left = size - 1;

  if ((mode & 1) == 0) {
    // Filters from the mode byte; the message is the rest, with a length
    // that may be short of what its status needs (or 0: the port is gone).
    auto& port = *world.ports[(mode >> 1) & 1];
    {
      std::lock_guard lock(port.lock);
      port.filters.clock = (mode & 4) != 0;
      port.filters.sense = (mode & 8) != 0;
      port.filters.sysex = (mode & 16) != 0;
      port.filters.channels = (mode & 32) != 0 ? 0x00FF : 0xFFFF;
      port.publishRoute();
    }
    port.flooded.store(false);
    port.live.store(true);
    strictSends = false;
    givenData = rest;
    givenLength = static_cast<std::uint32_t>(left);
    givenFilters = port.filters;
    givenHandle = port.handle;
    sendsToGivenPort = 0;
    const std::uint64_t msgs = port.msgs, blocked = port.blocked, dropped = port.dropped;
    onPortData(world.engine, port, left == 0 ? nullptr : rest, static_cast<std::int32_t>(left));
    const std::uint64_t counted = left == 0 ? 0 : 1;
    if (port.msgs != msgs + counted) std::abort();
    if ((port.blocked - blocked) + (port.dropped - dropped) + static_cast<std::uint64_t>(sendsToGivenPort) != counted) {
      std::abort();
    }
  } else {
    // Up to four words, and a count that may claim more or fewer.
    std::uint32_t words[4] = {0, 0, 0, 0};
    std::memcpy(words, rest, left < sizeof words ? left : sizeof words);
    const int count = static_cast<int>(mode >> 1) % 7 - 1;                   // -1 .. 5
    const std::int32_t portId = static_cast<std::int32_t>((mode >> 4) % 3);  // 0 names no port
    strictSends = true;
    sendWords(world.engine, portId, count > 0 ? words : nullptr, count);
    sendWords(world.engine, portId == 0 ? 1 : portId, words, count < 1 ? 1 : count > 4 ? 4 : count);
  }
  (void)drainMonitor(world.engine);
  return 0;
}
