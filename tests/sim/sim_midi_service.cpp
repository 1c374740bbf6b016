/*
 * Simulates the Windows MIDI service in memory, reached through COM-style objects. createInstance
 * gives a transport, whose activate makes a configuration manager, session tracker or connection;
 * JSON commands end up in configure, which edits pairs_. Device names, device node lookups and
 * connection paths are all worked out from pairs_, so one change shows in all of them. lock_
 * guards the state, while the delivery lock, taken first where both are needed, is held shared
 * during message callbacks and exclusively by a connection's shutdown and by stopService, which
 * thus wait for running callbacks to end.
 */
#include "sim/sim_midi_service.h"

#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/text.h"
#include "portengines/wms/service_watch.h"

namespace korvel::sim {

using platform::Guid;
using platform::HResult;
using namespace korvel::wms;

namespace {

constexpr std::uint32_t kCrNoSuchDevnode = 0x0D;

std::u16string upperAscii(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return s;
}

std::u16string toUtf16(const std::string& s) { return utf8ToUtf16(s); }

std::array<std::uint8_t, 16> guidBytes(const Guid* g) {
  std::array<std::uint8_t, 16> bytes;
  std::memcpy(bytes.data(), g, sizeof(Guid));
  return bytes;
}

}  // namespace

// The reference count and ownership shared by every simulated object; the
// service frees them all when it goes, so a reference the code never gives
// back shows in outstandingReferences() rather than as a leak.
class SimMidiService::Object {
 public:
  explicit Object(SimMidiService& service) : service_(service) {}
  virtual ~Object() = default;
  int refs() const { return refs_.load(); }

 protected:
  std::uint32_t addRef() { return static_cast<std::uint32_t>(refs_.fetch_add(1) + 1); }
  std::uint32_t release() { return static_cast<std::uint32_t>(refs_.fetch_sub(1) - 1); }
  // Answers for the object's own interface and IUnknown only, adding a reference on success. self
  // goes to void* unadjusted, so each class has to name its interface as its first base.
  template <class Self>
  HResult query(Self* self, const Guid& iid, const Guid& own, void** out) {
    if (out == nullptr) return platform::kEPointer;
    if (iid == own || iid == platform::kIidUnknown) {
      *out = self;
      addRef();
      return platform::kSOk;
    }
    *out = nullptr;
    return platform::kENoInterface;
  }
  SimMidiService& service_;
  // Starts at 1 for whoever asked make for the object, so the pointer is handed out without a
  // further AddRef.
  std::atomic<int> refs_{1};
};

class SimMidiService::Transport final : public IMidiTransport, public Object {
 public:
  using Object::Object;
  HResult KORVEL_COM_CALL QueryInterface(const Guid& iid, void** out) override {
    return query(this, iid, kIidMidiTransport, out);
  }
  std::uint32_t KORVEL_COM_CALL AddRef() override { return addRef(); }
  std::uint32_t KORVEL_COM_CALL Release() override { return release(); }
  HResult KORVEL_COM_CALL activate(const Guid& iid, void** out) override;
};

class SimMidiService::ConfigManager final : public IMidiConfigurationManager, public Object {
 public:
  using Object::Object;
  HResult KORVEL_COM_CALL QueryInterface(const Guid& iid, void** out) override {
    return query(this, iid, kIidMidiConfigurationManager, out);
  }
  std::uint32_t KORVEL_COM_CALL AddRef() override { return addRef(); }
  std::uint32_t KORVEL_COM_CALL Release() override { return release(); }
  // Has to succeed before updateConfiguration works, as only this sets ready_.
  HResult KORVEL_COM_CALL initialize(const Guid* transportId, void*, void*) override {
    if (transportId == nullptr || !(*transportId == kLoopbackTransportId)) return kInvalidArg;
    if (!service_.running()) return kServerUnavailable;
    ready_ = true;
    return platform::kSOk;
  }
  HResult KORVEL_COM_CALL updateConfiguration(const char16_t* json, char16_t** response) override {
    if (!ready_ || json == nullptr || response == nullptr) return platform::kEPointer;
    *response = nullptr;
    std::u16string answer;
    const HResult hr = service_.configure(json, &answer);
    if (!answer.empty()) {
      // The extra unit is for the terminator: an answer of 16 characters takes 17 units, 34 bytes.
      // The block passes to the caller, who has to free it through taskMemFree. An empty answer
      // leaves *response null, and a failing hr can still come with text.
      auto* block = static_cast<char16_t*>(service_.taskMemAlloc((answer.size() + 1) * sizeof(char16_t)));
      std::memcpy(block, answer.c_str(), (answer.size() + 1) * sizeof(char16_t));
      *response = block;
    }
    return hr;
  }
  HResult KORVEL_COM_CALL shutdown() override { return platform::kSOk; }

 private:
  bool ready_ = false;
};

class SimMidiService::SessionTracker final : public IMidiSessionTracker, public Object {
 public:
  using Object::Object;
  HResult KORVEL_COM_CALL QueryInterface(const Guid& iid, void** out) override {
    return query(this, iid, kIidMidiSessionTracker, out);
  }
  std::uint32_t KORVEL_COM_CALL AddRef() override { return addRef(); }
  std::uint32_t KORVEL_COM_CALL Release() override { return release(); }
  HResult KORVEL_COM_CALL initialize() override { return service_.sessionTrackerInitializeResult.load(); }
  HResult KORVEL_COM_CALL addClientSession(const Guid* id, const char16_t* name) override {
    if (id == nullptr || name == nullptr) return platform::kEPointer;
    std::lock_guard lock(service_.lock_);
    if (!service_.running_) return kServerUnavailable;
    service_.sessions_[guidBytes(id)] = name;
    return platform::kSOk;
  }
  HResult KORVEL_COM_CALL unusedSlot5() override { return platform::kEFail; }
  HResult KORVEL_COM_CALL removeClientSession(const Guid* id) override {
    if (id == nullptr) return platform::kEPointer;
    std::lock_guard lock(service_.lock_);
    // stopService clears the sessions, so an id added before a restart gives kNotFound here.
    return service_.sessions_.erase(guidBytes(id)) == 1 ? platform::kSOk : kNotFound;
  }
  HResult KORVEL_COM_CALL unusedSlot7() override { return platform::kEFail; }
  HResult KORVEL_COM_CALL cleanup() override { return platform::kSOk; }
};

class SimMidiService::Connection final : public IMidiBidirectional, public Object {
 public:
  using Object::Object;
  HResult KORVEL_COM_CALL QueryInterface(const Guid& iid, void** out) override {
    return query(this, iid, kIidMidiBidirectional, out);
  }
  std::uint32_t KORVEL_COM_CALL AddRef() override { return addRef(); }
  std::uint32_t KORVEL_COM_CALL Release() override { return release(); }

  // Accepts a connection only to side B of a pair that exists now, matched by its full path. The
  // callback's QueryInterface is called before lock_ is taken, so client code does not run under
  // it. Success registers the connection for deliver and sentPackets.
  HResult KORVEL_COM_CALL initialize(const char16_t* devicePath, const CreationParams* params, std::uint32_t* taskId,
                                     IMidiCallback* callback, std::int64_t, const Guid*) override {
    if (devicePath == nullptr || params == nullptr || taskId == nullptr || callback == nullptr)
      return platform::kEPointer;
    if (params->first != 0 || params->second != 2 || !(params->id == kCreationParamsId)) return kInvalidArg;
    if (const HResult forced = service_.connectionInitializeResult.load(); platform::failed(forced)) return forced;
    void* asCallback = nullptr;
    if (platform::failed(callback->QueryInterface(kIidMidiCallback, &asCallback)) || asCallback == nullptr)
      return platform::kENoInterface;
    std::unique_lock lock(service_.lock_);
    if (!service_.running_) return kServerUnavailable;
    bool found = false;
    for (const auto& [key, pair] : service_.pairs_) {
      if (devicePath == u"\\\\?\\swd#midisrv#midiu_loop_b_" + pair.uniqueB + u"#{e7cce071-3c03-423f-88d3-f1045d02552b}")
        found = true;
    }
    if (!found) return kNotFound;
    path = devicePath;
    this->callback = static_cast<IMidiCallback*>(asCallback);
    open = true;
    service_.connections_.push_back(this);
    // Taken out under the lock and cleared, so it runs for one connection only. It is called after
    // unlocking because it can itself use methods that take lock_, such as stopService, which
    // would leave the connection dead before this returns success.
    const std::function<void()> after = std::move(service_.afterConnection_);
    service_.afterConnection_ = nullptr;
    lock.unlock();
    if (after) after();
    return platform::kSOk;
  }
  HResult KORVEL_COM_CALL shutdown() override {
    // Waits until callbacks in progress have returned, so none is running once this returns. For
    // the same reason it must not be called from inside a callback. The object stays in
    // connections_, and its packets can still be read.
    auto deliveries = service_.deliveryExclusive();
    std::lock_guard lock(service_.lock_);
    open = false;
    return platform::kSOk;
  }
  HResult KORVEL_COM_CALL sendMidiMessage(std::uint32_t, const std::uint32_t* words, std::uint32_t sizeBytes,
                                          std::uint64_t) override {
    if (words == nullptr || (sizeBytes != 4 && sizeBytes != 8)) return kInvalidArg;
    std::lock_guard lock(service_.lock_);
    if (!open || dead) return kServerUnavailable;
    // A negative budget means no limit. The count is per connection and covers its whole life:
    // with 3, the fourth packet fails.
    const int budget = service_.sendBudget.load();
    if (budget >= 0 && static_cast<int>(packets.size()) >= budget) return platform::kEFail;
    packets.emplace_back(words, words + sizeBytes / 4);
    return platform::kSOk;
  }

  std::u16string path;
  IMidiCallback* callback = nullptr;
  bool open = false;
  // Set by stopService and not cleared again, so a connection from before a restart stays unusable
  // and a new one is needed.
  bool dead = false;
  std::vector<std::vector<std::uint32_t>> packets;
};

// Defined after the classes it makes, which have to be complete here. The cast to the interface
// comes before the store to void*, so the caller gets the interface pointer. Each new object
// brings one reference, which is the caller's.
HResult SimMidiService::Transport::activate(const Guid& iid, void** out) {
  if (out == nullptr) return platform::kEPointer;
  *out = nullptr;
  if (!service_.running()) return kServerUnavailable;
  if (iid == kIidMidiConfigurationManager) {
    *out = static_cast<IMidiConfigurationManager*>(service_.make<ConfigManager>());
  } else if (iid == kIidMidiSessionTracker) {
    *out = static_cast<IMidiSessionTracker*>(service_.make<SessionTracker>());
  } else if (iid == kIidMidiBidirectional) {
    if (const HResult forced = service_.connectionActivateResult.load(); platform::failed(forced)) return forced;
    *out = static_cast<IMidiBidirectional*>(service_.make<Connection>());
  } else {
    return platform::kENoInterface;
  }
  return platform::kSOk;
}

SimMidiService::SimMidiService()
    : previousWatchThread_(allowServiceWatchThread(false)),
      com_(*this),
      devices_(*this),
      nodes_(*this),
      services_(*this) {}

SimMidiService::~SimMidiService() { allowServiceWatchThread(previousWatchThread_); }

template <class T>
T* SimMidiService::make() {
  // lock_ is taken below, so callers must not hold it. The returned pointer does not own the
  // object; objects_ does.
  auto object = std::make_unique<T>(*this);
  T* raw = object.get();
  std::lock_guard lock(lock_);
  objects_.push_back(std::move(object));
  return raw;
}

// A thread waiting for exclusive access keeps deliveryGate_ while it waits, so new deliveries
// queue behind it and a steady flow of them cannot hold it off for good. The gate is let go once
// the lock is taken.
std::shared_lock<std::shared_mutex> SimMidiService::deliveryShared() const {
  std::lock_guard gate(deliveryGate_);
  return std::shared_lock(deliveryLock_);
}

std::unique_lock<std::shared_mutex> SimMidiService::deliveryExclusive() const {
  std::lock_guard gate(deliveryGate_);
  return std::unique_lock(deliveryLock_);
}

bool SimMidiService::running() const {
  std::lock_guard lock(lock_);
  return running_;
}

void SimMidiService::afterNextConnection(std::function<void()> action) {
  std::lock_guard lock(lock_);
  afterConnection_ = std::move(action);
}

void SimMidiService::queueAnswer(const Answer& answer, int times) {
  std::lock_guard lock(lock_);
  for (int i = 0; i < times; ++i) answers_.push_back(answer);
}

HResult SimMidiService::configure(const std::u16string& text, std::u16string* response) {
  std::lock_guard lock(lock_);
  // Recorded before anything can refuse it, so commands() also shows those that failed.
  commands_.push_back(text);
  // Queued answers are used even while the service is stopped, and they change no pairs.
  if (!answers_.empty()) {
    const Answer a = answers_.front();
    answers_.pop_front();
    if (a.response) *response = *a.response;
    return a.hr;
  }
  if (!running_) return kServerUnavailable;
  // With exceptions off, bad JSON gives a discarded value, which is not an object and is refused
  // on the next line.
  const auto doc = nlohmann::json::parse(utf16ToUtf8(text), nullptr, false);
  if (!doc.is_object()) return kInvalidArg;
  const auto outer = doc.find("endpointTransportPluginSettings");
  if (outer == doc.end() || !outer->is_object()) return kInvalidArg;
  const auto cmd = outer->find("{942BF02D-93C0-4EA8-B03E-D51156CA75E1}");
  if (cmd == outer->end() || !cmd->is_object()) return kInvalidArg;
  if (const auto create = cmd->find("create"); create != cmd->end() && create->is_object()) {
    // Entries are handled one by one: if k1 exists and k2 is new, k2 is still added though the
    // answer says false. An empty create also gives false.
    bool ok = !create->empty();
    for (const auto& [key, value] : create->items()) {
      const std::u16string k = toUtf16(key);
      if (pairs_.count(k) != 0 || !value.contains("endpointA") || !value.contains("endpointB")) {
        ok = false;
        continue;
      }
      Pair p;
      p.nameA = toUtf16(value["endpointA"].value("name", ""));
      p.uniqueA = toUtf16(value["endpointA"].value("uniqueIdentifier", ""));
      p.uniqueB = toUtf16(value["endpointB"].value("uniqueIdentifier", ""));
      p.createdMs = platform::tickMs();
      pairs_[k] = p;
    }
    *response = ok ? u"{\"success\":true}" : u"{\"success\":false,\"reason\":\"exists\"}";
    return platform::kSOk;
  }
  if (const auto remove = cmd->find("remove"); remove != cmd->end() && remove->is_array()) {
    for (const auto& key : *remove) {
      if (!key.is_string()) continue;
      const std::u16string k = toUtf16(key.get<std::string>());
      // Logged even when no such pair exists; removing an unknown key still counts as success.
      removed_.push_back(k);
      pairs_.erase(k);
    }
    *response = u"{\"success\":true}";
    return platform::kSOk;
  }
  if (const auto tc = cmd->find("transportCommand"); tc != cmd->end() && tc->is_object()) {
    if (tc->value("commandName", "") == "queryCapabilities") {
      *response = u"{\"success\":true,\"capabilities\":{\"create\":true,\"remove\":true}}";
      return platform::kSOk;
    }
  }
  *response = u"{\"success\":false}";
  // An unknown command is reported in the text only, so the caller has to read the response as
  // well as the result.
  return platform::kSOk;
}

void SimMidiService::addPair(const std::u16string& key, const std::u16string& nameA, const std::u16string& uniqueIdA) {
  std::lock_guard lock(lock_);
  Pair p;
  p.nameA = nameA;
  p.uniqueA = uniqueIdA;
  // Swaps the last character for b: "x1a" gives "x1b". Side B's path is built from this, so
  // uniqueIdA must not be empty.
  p.uniqueB = uniqueIdA.substr(0, uniqueIdA.size() - 1) + u"b";
  p.createdMs = 0;
  pairs_[key] = p;
}

bool SimMidiService::hasPair(const std::u16string& key) const {
  std::lock_guard lock(lock_);
  return pairs_.count(key) != 0;
}

std::size_t SimMidiService::pairCount() const {
  std::lock_guard lock(lock_);
  return pairs_.size();
}

std::vector<std::u16string> SimMidiService::commands() const {
  std::lock_guard lock(lock_);
  return commands_;
}

std::vector<std::u16string> SimMidiService::removedKeys() const {
  std::lock_guard lock(lock_);
  return removed_;
}

std::size_t SimMidiService::openConnections() const {
  std::lock_guard lock(lock_);
  std::size_t n = 0;
  for (const Connection* c : connections_) n += (c->open && !c->dead) ? 1 : 0;
  return n;
}

// Includes closed and dead connections. Packets are grouped by connection, in the order these were
// opened, and not by time across them.
std::vector<std::vector<std::uint32_t>> SimMidiService::sentPackets(const std::u16string& devicePath) const {
  std::lock_guard lock(lock_);
  std::vector<std::vector<std::uint32_t>> out;
  for (const Connection* c : connections_)
    if (c->path == devicePath) out.insert(out.end(), c->packets.begin(), c->packets.end());
  return out;
}

// The shared lock is held through the callback, so shutdown and stopService cannot finish while it
// runs; lock_ is not held, so the callback can send messages. If several open connections share
// the path, the last opened gets the message.
bool SimMidiService::deliver(const std::u16string& devicePath, const std::vector<std::uint32_t>& words) {
  auto deliveries = deliveryShared();
  IMidiCallback* target = nullptr;
  {
    std::lock_guard lock(lock_);
    for (Connection* c : connections_)
      if (c->open && !c->dead && c->path == devicePath) target = c->callback;
  }
  if (target == nullptr) return false;
  target->onServiceMessages(0, words.data(), static_cast<std::uint32_t>(words.size() * 4), 0, 0);
  return true;
}

int SimMidiService::deliverToAll(const std::vector<std::uint32_t>& words) {
  auto deliveries = deliveryShared();
  std::vector<IMidiCallback*> targets;
  {
    std::lock_guard lock(lock_);
    for (Connection* c : connections_)
      if (c->open && !c->dead) targets.push_back(c->callback);
  }
  for (IMidiCallback* t : targets)
    t->onServiceMessages(0, words.data(), static_cast<std::uint32_t>(words.size() * 4), 0, 0);
  return static_cast<int>(targets.size());
}

std::size_t SimMidiService::activeSessions() const {
  std::lock_guard lock(lock_);
  return sessions_.size();
}

int SimMidiService::outstandingReferences() const {
  std::lock_guard lock(lock_);
  int n = 0;
  for (const auto& o : objects_) n += o->refs();
  return n;
}

// Once running callbacks have ended, marks every connection dead and drops pairs and sessions.
// Objects, sent packets and logged commands stay readable.
void SimMidiService::stopService() {
  auto deliveries = deliveryExclusive();
  std::lock_guard lock(lock_);
  running_ = false;
  for (Connection* c : connections_) c->dead = true;
  pairs_.clear();
  sessions_.clear();
}

void SimMidiService::startService() {
  std::lock_guard lock(lock_);
  if (running_) return;
  running_ = true;
  // A new start gets a new process id, such as 1004 after 1000, which lets a watcher tell a
  // restart from a service that kept running.
  pid_ += 4;
}

void SimMidiService::restartService() {
  stopService();
  startService();
}

std::uint32_t SimMidiService::processId() const {
  std::lock_guard lock(lock_);
  return running_ ? pid_ : 0;
}

HResult SimMidiService::initialize(platform::Apartment) {
  comInits_.fetch_add(1);
  return platform::kSOk;
}

void SimMidiService::uninitialize() { comInits_.fetch_sub(1); }

HResult SimMidiService::createInstance(const Guid& clsid, const Guid& iid, void** out) {
  if (out == nullptr) return platform::kEPointer;
  *out = nullptr;
  if (!(clsid == kClsidMidiSrvTransport)) return platform::kClassNotRegistered;
  if (!(iid == kIidMidiTransport)) return platform::kENoInterface;
  if (const HResult forced = transportCreateResult.load(); platform::failed(forced)) return forced;
  if (!running()) return kServerUnavailable;
  *out = static_cast<IMidiTransport*>(make<Transport>());
  return platform::kSOk;
}

HResult SimMidiService::createGuid(Guid* out) {
  static std::atomic<std::uint32_t> next{1};
  *out = Guid{next.fetch_add(1), 0x5151, 0x4242, {1, 2, 3, 4, 5, 6, 7, 8}};
  return platform::kSOk;
}

void* SimMidiService::taskMemAlloc(std::size_t bytes) { return std::malloc(bytes); }
void SimMidiService::taskMemFree(void* block) { std::free(block); }

// A pair shows once deviceDelayMs has passed since its creation: made at 1000 with a delay of 200,
// it is hidden at 1199 and listed at 1200. Device indices are positions in this list.
std::vector<std::u16string> SimMidiService::visibleNames() {
  const std::uint64_t now = platform::tickMs();
  std::lock_guard lock(lock_);
  std::vector<std::u16string> names;
  for (const auto& [key, pair] : pairs_)
    if (now >= pair.createdMs + deviceDelayMs.load()) names.push_back(pair.nameA);
  return names;
}

std::uint32_t SimMidiService::inputCount() { return static_cast<std::uint32_t>(visibleNames().size()); }
std::optional<std::u16string> SimMidiService::inputName(std::uint32_t index) {
  // The list is built anew for each call, so an index from an earlier count may by now name
  // another device or none.
  const auto names = visibleNames();
  if (index >= names.size()) return std::nullopt;
  return names[index];
}
// Each pair shows as input and output under the same name and index.
std::uint32_t SimMidiService::outputCount() { return inputCount(); }
std::optional<std::u16string> SimMidiService::outputName(std::uint32_t index) { return inputName(index); }
std::uint32_t SimMidiService::inOpen(platform::MidiInHandle* handle, std::uint32_t, platform::MidiInCallback,
                                     std::uintptr_t) {
  if (handle != nullptr) *handle = nullptr;
  return 2;
}

// Compares with side A's id in upper case without changing the argument, so a lower-case id is not
// found. deviceDelayMs plays no part here.
std::uint32_t SimMidiService::locate(const std::u16string& deviceInstance) {
  std::lock_guard lock(lock_);
  for (const auto& [key, pair] : pairs_)
    if (deviceInstance == upperAscii(u"SWD\\MIDISRV\\MIDIU_LOOP_A_" + pair.uniqueA)) return platform::kCrSuccess;
  return kCrNoSuchDevnode;
}

platform::ServiceProcess SimMidiService::queryServiceProcess() {
  // Each failure is used up by exactly one call: with failedQueries at 2, two calls get an empty
  // answer and the third the real one. The exchange fails if another thread changed the count, and
  // the loop then reads it again.
  for (int left = failedQueries.load(); left > 0; left = failedQueries.load()) {
    if (failedQueries.compare_exchange_weak(left, left - 1)) return {};
  }
  std::lock_guard lock(lock_);
  return running_ ? platform::ServiceProcess{pid_, true} : platform::ServiceProcess{0, false};
}

}  // namespace korvel::sim
