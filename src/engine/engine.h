// The engine: the one object that owns Korvel's virtual ports, the hardware
// MIDI inputs it sees, the engine-wide settings, the busy marker and the
// monitor log. Every operation that changes ports runs on the engine worker;
// other threads read snapshots and flip atomics.
//
// Locks: `opLock` (recursive) is always taken first. `tableLock`, a port's
// `lock`, a port's `handleLock`, `busyLock` and `monitorLock` are leaves:
// never two held at once, and none held while `opLock` is taken. The clang
// builds check what each lock guards (base/thread_annotations.h).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/thread_annotations.h"
#include "network/network_config.h"
#include "network/network_thread.h"
#include "platform/winmm.h"
#include "traffic/monitor_log.h"

namespace korvel {

struct Filters {
  bool clock = false;               // drop timing clock and start / continue / stop
  bool sense = false;               // drop active sensing
  bool sysex = false;               // drop system exclusive
  std::uint16_t channels = 0xFFFF;  // bit n set: channel n+1 passes
  friend bool operator==(const Filters&, const Filters&) = default;
};

// The flood guard's limit, messages per second: what putSettings keeps it
// within. The page has the same figures (web/src/protocol.ts, DEFAULTS).
inline constexpr std::int32_t kLeastMaxRate = 200;
inline constexpr std::int32_t kMostMaxRate = 100000;

// Default-constructed: the defaults, for a settings file without them too.
struct EngineSettings {
  bool guardEnabled = true;
  std::int32_t maxRate = 5000;  // messages per second, kept within kLeastMaxRate..kMostMaxRate
  bool autoReopen = true;
  friend bool operator==(const EngineSettings&, const EngineSettings&) = default;
};

// What a port persists.
struct PortConfig {
  std::int32_t id = 0;
  std::u16string name;  // at most 31 UTF-16 units once normalised
  bool enabled = true;
  Filters filters;
  std::vector<std::int32_t> joins;
  network::NetworkConfig network{};  // initialised, so a config written as {id, name, ...} need not name it
  friend bool operator==(const PortConfig&, const PortConfig&) = default;
};

struct Health {
  bool answering = true;     // no single call has lasted 6000 ms
  std::uint64_t busyMs = 0;  // since the current operation began; 0 when idle
  std::u16string busyWith;   // its text; empty when idle
};

// What the page, the status file and korvelctl are told of the engine: it
// serves, or it does not and why. A start that failed and a port engine
// that stopped serving after a start (the JACK server went away) look the
// same.
struct EngineState {
  bool running = false;
  std::u16string error;  // empty while running
};

inline constexpr std::uint64_t kNotAnsweringMs = 6000;
// The largest message a port engine is asked to deliver.
inline constexpr std::uint32_t kMaxSysex = 65535;

class Engine;
struct PortLink;

// What the message path needs of a port's settings for each message, packed
// into one word it can read without the port's lock.
struct PortRoute {
  Filters filters;
  std::int32_t id = 0;
  bool hasJoins = false;  // the port copies its traffic to at least one other
};

constexpr std::uint64_t packRoute(const PortRoute& r) {
  return static_cast<std::uint64_t>(r.filters.channels) | (r.filters.clock ? 1ull << 16 : 0) |
         (r.filters.sense ? 1ull << 17 : 0) | (r.filters.sysex ? 1ull << 18 : 0) | (r.hasJoins ? 1ull << 19 : 0) |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(r.id)) << 32;
}

constexpr PortRoute unpackRoute(std::uint64_t word) {
  PortRoute r;
  r.filters.channels = static_cast<std::uint16_t>(word);
  r.filters.clock = (word >> 16 & 1) != 0;
  r.filters.sense = (word >> 17 & 1) != 0;
  r.filters.sysex = (word >> 18 & 1) != 0;
  r.hasJoins = (word >> 19 & 1) != 0;
  r.id = static_cast<std::int32_t>(static_cast<std::uint32_t>(word >> 32));
  return r;
}

class Engine {
 public:
  struct Port;
  struct Device;
  // Immutable once built: the message path copies the pointer under the
  // port's lock, so forwarding never allocates.
  using JoinTargets = std::shared_ptr<const std::vector<std::weak_ptr<Port>>>;

  struct Port : std::enable_shared_from_this<Port> {
    Port() = default;
    // A new record, not yet in the table, with what it persists.
    explicit Port(PortConfig initial) : config(std::move(initial)), filters(config.filters) { publishRoute(); }

    // The id never changes once the record is in the table, so it is read
    // without the lock.
    std::int32_t id() const NO_THREAD_SAFETY_ANALYSIS { return config.id; }
    // The name without the lock, for a caller that holds the engine's
    // opLock, under which alone names change.
    const std::u16string& nameUnderOpLock() const NO_THREAD_SAFETY_ANALYSIS { return config.name; }

    Mutex lock;
    PortConfig config GUARDED_BY(lock);
    std::u16string error GUARDED_BY(lock);
    std::atomic<bool> live{false};
    std::atomic<bool> lost{false};
    std::atomic<std::uint64_t> closedAt{0};  // tick of the last close by this engine; 0 = none
    Filters filters GUARDED_BY(lock);        // working copy of config.filters
    JoinTargets joinTargets GUARDED_BY(lock);
    // filters, config.id and whether joinTargets reaches any port, for the
    // message path, which takes the lock only for a port with joins. Whoever
    // changes one of them calls publishRoute before letting go of `lock`.
    std::atomic<std::uint64_t> route{packRoute({})};
    // Set while a network session runs for the port: its messages then come
    // from two threads, the port engine's and the session's.
    std::atomic<bool> networked{false};
    void publishRoute() REQUIRES(lock) {
      route.store(packRoute({filters, config.id, joinTargets && !joinTargets->empty()}), std::memory_order_release);
    }
    Mutex handleLock;  // held for every send
    void* handle GUARDED_BY(handleLock) = nullptr;
    std::unique_ptr<PortLink> link GUARDED_BY(handleLock);
    // The port's network session, while it runs: what passes out of the
    // port also goes to its outbox, and what it receives comes back
    // through netLink. The worker starts and stops it; `sessionStarted`
    // holds the settings it was opened with.
    network::Outbox* netOut GUARDED_BY(handleLock) = nullptr;
    std::unique_ptr<PortLink> netLink GUARDED_BY(handleLock);
    std::shared_ptr<network::Session> session GUARDED_BY(lock);
    network::NetworkConfig sessionStarted GUARDED_BY(lock);
    std::u16string networkError GUARDED_BY(lock);  // why the session does not run

    // Statistics. Times in GetTickCount64 milliseconds, 0 = never.
    std::atomic<std::uint64_t> msgs{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> blocked{0};
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<std::uint64_t> notes{0};
    std::array<std::atomic<std::uint64_t>, 16> chSeen{};
    std::atomic<std::uint64_t> windowStart{0};
    std::atomic<std::uint32_t> windowCount{0};
    std::atomic<double> rate{0.0};
    std::atomic<double> peak{0.0};
    std::atomic<bool> flooded{false};
    std::atomic<std::uint64_t> floodedAt{0};
    std::atomic<std::uint64_t> lastMessageAt{0};
    std::atomic<std::uint64_t> rateDecayedAt{0};
    std::atomic<double> latSum{0.0};
    std::atomic<double> latMax{0.0};
    std::atomic<std::uint64_t> latCount{0};
    // Written only by the message path; atomic because a port's network
    // session delivers on a thread of its own beside the port engine's.
    std::atomic<std::uint64_t> lastClockUs{0};
    std::atomic<double> clockIntervalUs{0.0};
    std::atomic<double> bpm{0.0};
    std::atomic<std::uint64_t> lastClockAt{0};
  };

  // One hardware MIDI input seen by the device refresh.
  struct Device {
    std::int32_t id = 0;
    std::u16string key;  // name + "#" + count of earlier inputs of the same name
    std::u16string name;
    std::u16string transport = u"MIDI 1.0";
    bool present = true;
    std::uint32_t deviceIndex = 0;
    platform::MidiInHandle inputHandle = nullptr;
    // Listed by the port engine rather than WinMM (JACK's physical
    // outputs): `key` is the engine's name for it, and while watched the
    // engine's watch is here instead of an input handle.
    bool engineListed = false;
    void* engineInput = nullptr;
    std::atomic<bool> closing{false};
    // Makes the callback's test of `closing` and its re-queue one step the
    // close cannot fall between. A leaf; never held across midiInReset.
    std::mutex requeueLock;
    platform::MidiHeader headers[2]{};
    std::vector<char> buffers[2];
    Engine* engine = nullptr;
    std::atomic<bool> watching{false};
    std::atomic<std::uint64_t> msgs{0};
    std::atomic<std::uint64_t> windowStart{0};
    std::atomic<std::uint32_t> windowCount{0};
    std::atomic<double> rate{0.0};
  };

  Engine();
  // Stops first (closes every port and device input), then frees the tables.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // --- Read side (any thread) ---
  std::shared_ptr<Port> findPort(std::int32_t id) EXCLUDES(tableLock);
  std::vector<std::shared_ptr<Port>> snapshotPorts() EXCLUDES(tableLock);
  std::vector<PortConfig> portConfigs() EXCLUDES(tableLock);
  EngineSettings getSettings() EXCLUDES(tableLock);
  // Stores the record, keeps maxRate within kLeastMaxRate..kMostMaxRate and
  // updates the live copies.
  void putSettings(const EngineSettings& settings) EXCLUDES(tableLock);
  std::u16string getStartError() EXCLUDES(tableLock);
  std::u16string getSdkUrl() EXCLUDES(tableLock);
  std::u16string getSdkLabel() EXCLUDES(tableLock);
  // Microseconds since construction, from the performance counter.
  std::uint64_t nowMicros() const;
  // The same for a counter value already read.
  std::uint64_t microsAt(std::int64_t counter) const {
    const double elapsed = static_cast<double>(counter - clockStart);
    return static_cast<std::uint64_t>(elapsed * 1000000.0 / static_cast<double>(clockFrequency));
  }

  // --- Port lifecycle (worker unless noted) ---
  static std::u16string normalizeName(std::u16string_view name);
  std::int32_t addPort(std::u16string_view name, std::u16string& errOut, bool enabled, std::int32_t requestedId);
  bool openPort(const std::shared_ptr<Port>& port) REQUIRES(opLock);
  // openPort's name check: true when no other program's MIDI device has the
  // name, after the name wait for a port of ours closed a moment ago.
  bool nameClearsInTime(Port& port, const std::u16string& name) REQUIRES(opLock);
  void closePort(const std::shared_ptr<Port>& port) REQUIRES(opLock);
  bool removePort(std::int32_t id);
  bool renamePort(std::int32_t id, std::u16string_view newName, std::u16string& errOut);
  void movePort(std::int32_t id, int index);
  void setEnabled(std::int32_t id, bool enabled);  // UI thread or worker
  void applyEnabled(std::int32_t id);
  void setFilters(std::int32_t id, const Filters& filters);  // UI thread or worker
  void setJoin(std::int32_t id, std::int32_t otherId, bool on);
  void rebuildJoinTargets(const std::shared_ptr<Port>& port);
  void reopenPort(std::int32_t id);
  void resetStats(std::int32_t id);  // any thread
  // Stores the port's network settings and starts, changes or stops its
  // session to match. False, with the reason, when the settings cannot be
  // used or the session cannot listen. Settings that cannot be used are
  // refused (the port keeps the ones it had), unless `keepUnusable`: the
  // settings file's are kept as the user wrote them, session or not.
  bool setNetwork(std::int32_t id, const network::NetworkConfig& config, std::u16string& errOut,
                  bool keepUnusable = false);
  // Brings the port's session in line with its settings.
  bool applyNetwork(const std::shared_ptr<Port>& port, std::u16string& errOut) REQUIRES(opLock);
  void stopSession(const std::shared_ptr<Port>& port) REQUIRES(opLock);
  // Ends every session and the network thread (the engine's end).
  void stopNetwork();
  // The tick of the last close of a port of this name (compared as names
  // compare), whichever record it was; 0 when none is recent enough to
  // matter to the name wait.
  std::uint64_t lastCloseOf(std::u16string_view name) REQUIRES(opLock);

  // --- Start and stop (worker) ---
  bool startEngine();
  void stopEngine();

  // --- Health ---
  Health health();  // any thread
  // False when it did nothing but wait for the port engine to serve again,
  // so the job that runs it every tick meanwhile need not save settings.
  bool reopenLost();
  EngineState state();  // any thread
  // Main thread, every timer tick: one error notice when the port engine
  // stops serving after a start, one info notice when it serves again and
  // the lost ports are back.
  void followPortEngine();

  // The inputs listed by the port engine that the user watches, by key;
  // kept in the settings file and watched again whenever they are there.
  std::vector<std::u16string> watchedInputNames();
  void setWatchedInputNames(std::vector<std::u16string> names);

  // --- State. Fields in the order of the engine's record. ---
  Mutex busyLock;
  std::uint64_t busySince GUARDED_BY(busyLock) = 0;
  std::u16string busyWith GUARDED_BY(busyLock);
  std::atomic<bool> reopenPending{false};
  RecursiveMutex opLock;
  Mutex tableLock;
  std::vector<std::shared_ptr<Port>> ports GUARDED_BY(tableLock);
  std::vector<std::shared_ptr<Device>> devices GUARDED_BY(tableLock);
  std::int32_t nextId GUARDED_BY(tableLock) = 1;
  std::int32_t nextDeviceId GUARDED_BY(tableLock) = 1000;
  std::vector<std::u16string> watchedInputs GUARDED_BY(tableLock);
  // Names closed less than the name wait ago, with the tick of each close:
  // the system may still list a port that a removed or renamed record
  // closed, when a new record takes its name.
  struct ClosedName {
    std::u16string name;
    std::uint64_t at;
  };
  std::vector<ClosedName> recentlyClosed GUARDED_BY(opLock);
  std::atomic<bool> running{false};
  // Set by followPortEngine while the started port engine does not serve.
  std::atomic<bool> portEngineStopped{false};
  std::u16string startError GUARDED_BY(tableLock);
  std::u16string sdkUrl GUARDED_BY(tableLock);
  std::u16string sdkLabel GUARDED_BY(tableLock);  // the page's button to sdkUrl
  EngineSettings settings GUARDED_BY(tableLock);
  std::atomic<std::int32_t> liveMaxRate{EngineSettings{}.maxRate};
  std::atomic<bool> liveGuardEnabled{EngineSettings{}.guardEnabled};
  std::atomic<bool> liveAutoReopen{EngineSettings{}.autoReopen};
  MonitorLog monitor;  // the monitor log, with its locks and lost count
  std::int64_t clockFrequency;
  std::int64_t clockStart;
  // Runs the ports' network sessions on the same microsecond clock.
  network::NetworkThread network;
};

// The context a port engine gets for a port and hands back with every
// callback. The port reference is weak: a callback that arrives after the
// port was removed finds nothing and does nothing.
struct PortLink {
  PortLink(Engine* owner, const std::weak_ptr<Engine::Port>& of) : engine(owner), port(of), record(of.lock().get()) {}
  Engine* engine;
  std::weak_ptr<Engine::Port> port;
  // The record itself, which the callback reaches without taking a
  // reference each message: the link lives in the record until its close,
  // and whoever closes holds the record until the port engine has let go.
  Engine::Port* record;
};

// Marks one blocking call of the engine worker into a port engine or a
// hardware input, from construction to destruction.
class BusyScope {
 public:
  BusyScope(Engine& engine, std::u16string text);
  ~BusyScope();
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  Engine& engine_;
  std::uint64_t previousSince_;
  std::u16string previousWith_;
};

// The text a BusyScope shows: the step and the name in typographic quotes,
// as in "making “Piano 1”".
std::u16string busyText(std::u16string_view step, std::u16string_view name);

}  // namespace korvel
