#include "portengines/jack/jack_port_engine.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "base/request_flags.h"
#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "portengines/jack/jack_receive.h"

namespace korvel::jack {

namespace {

// The engine whose process callback runs on this thread now.
thread_local const JackPortEngine* cycleOwner = nullptr;

constexpr auto kLookForServerEvery = std::chrono::milliseconds(500);
// A pass follows a change within a cycle or two; a server that never sends
// the news costs each unregister this long and no more.
constexpr auto kQuietGraphWait = std::chrono::milliseconds(50);

// A watch's private port takes a name no Korvel port can have: longer than
// a port name may be, and not ending as an output's does.
std::string watchPortShortName(std::uint64_t serial) {
  return "hardware input watch " + std::to_string(serial) + " (private)";
}

// The server the library reaches: the one JACK_DEFAULT_SERVER names, else
// JACK's default.
std::string reachedServerName() {
  const char* name = std::getenv("JACK_DEFAULT_SERVER");
  return name != nullptr && *name != '\0' ? name : "default";
}

}  // namespace

std::uint32_t CycleTimes::percentile(double fraction) const {
  if (cycles == 0) return 0;
  const auto wanted = static_cast<std::uint64_t>(fraction * static_cast<double>(cycles) + 0.5);
  std::uint64_t seen = 0;
  for (std::size_t us = 0; us < kBuckets; ++us) {
    seen += counts[us];
    if (seen >= wanted && seen > 0) return static_cast<std::uint32_t>(us);
  }
  return static_cast<std::uint32_t>(kBuckets - 1);
}

JackPortEngine::JackPortEngine(JackLibrary& library)
    : library_(library),
      scratch_(new std::uint8_t[SendQueue::kCapacity]),
      assembly_(new std::uint8_t[kAssemblyBytes]),
      frequency_(platform::perfFrequency()) {}

JackPortEngine::~JackPortEngine() {
  stopWatching();
  std::lock_guard guard(lock_);
  closeClientLocked();
}

void JackPortEngine::release() {
  std::lock_guard guard(lock_);
  // The ports still open go with the client in one step; their close then
  // only forgets them.
  released_ = true;
  closeClientLocked();
}

void JackPortEngine::closeClientLocked() {
  if (client_ != nullptr) library_.clientClose(client_);
  client_ = nullptr;
  clientAlive_.store(false);
  delete table_.exchange(nullptr);
  sampleRate_.store(0);
  bufferFrames_.store(0);
}

void JackPortEngine::stopWatching() {
  {
    std::lock_guard guard(watchLock_);
    stopping_ = true;
  }
  watchWake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

bool JackPortEngine::inProcessCycle() { return cycleOwner != nullptr; }

bool JackPortEngine::probe() {
  if (!library_.load()) return false;
  std::lock_guard guard(lock_);
  released_ = false;
  return connectLocked();
}

void JackPortEngine::retireDeadClientLocked() {
  if (client_ == nullptr || clientAlive_.load()) return;
  for (const auto& port : ports_) {
    if (port->generation == generation_ && !port->gone.exchange(true)) {
      port->callback(port.get(), nullptr, 0, port->context);
    }
  }
  // Joins the dead client's threads; its ports and table go with it.
  library_.clientClose(client_);
  client_ = nullptr;
  delete table_.exchange(new PortTable);
}

Client* JackPortEngine::openClientLocked() {
  const std::string asked = utf16ToUtf8(portEngineClientName());
  const char* name = asked.empty() ? kClientName : asked.c_str();
  // The name stays Korvel's across server restarts, so that a patchbay
  // wires each Korvel's ports again, never another Korvel's.
  Status status = 0;
  Client* client = library_.clientOpen(name, kNoStartServer | kUseExactName, &status);
  if (client == nullptr && (status & kStatusNameNotUnique) != 0) {
    client = library_.clientOpen(name, kNoStartServer, &status);
  }
  return client;
}

bool JackPortEngine::connectLocked() {
  if (clientAlive_.load()) return true;
  retireDeadClientLocked();
  Client* client = openClientLocked();
  if (client == nullptr) return false;
  if (library_.setProcessCallback(client, &JackPortEngine::process, this) != 0) {
    library_.clientClose(client);
    return false;
  }
  library_.onInfoShutdown(client, &JackPortEngine::serverShutdown, this);
  library_.setXrunCallback(client, &JackPortEngine::xrun, this);
  library_.setBufferSizeCallback(client, &JackPortEngine::bufferSizeChanged, this);
  library_.setSampleRateCallback(client, &JackPortEngine::sampleRateChanged, this);
  const bool announced = library_.setGraphOrderCallback != nullptr &&
                         library_.setGraphOrderCallback(client, &JackPortEngine::graphOrdered, this) == 0 &&
                         library_.setPortRegistrationCallback(client, &JackPortEngine::portRegistered, this) == 0 &&
                         library_.setPortConnectCallback(client, &JackPortEngine::portConnected, this) == 0 &&
                         library_.setClientRegistrationCallback(client, &JackPortEngine::clientRegistered, this) == 0;
  // The activation is a change of the graph too.
  graphNews(announced);
  const char* name = library_.getClientName(client);
  clientName_ = name != nullptr ? name : kClientName;
  // A fresh client has no ports; the table of the one before went with its
  // process thread.
  delete table_.exchange(new PortTable);
  xruns_.store(0);
  if (library_.activate(client) != 0) {
    library_.clientClose(client);
    return false;
  }
  client_ = client;
  ++generation_;
  {
    std::lock_guard facts(factsLock_);
    serverName_ = reachedServerName();
    factsClientName_ = clientName_;
  }
  sampleRate_.store(library_.getSampleRate(client));
  bufferFrames_.store(library_.getBufferSize(client));
  clientAlive_.store(true, std::memory_order_release);
  registerInputsLocked();
  // The hardware inputs of this server are another list than the last one's.
  rescanRequested.store(true);
  if (!watcher_.joinable()) watcher_ = std::thread([this] { watch(); });
  return true;
}

std::string JackPortEngine::fullName(const std::string& shortName) const { return clientName_ + ":" + shortName; }

PortHandle JackPortEngine::create(const char16_t* name, PortReceiveCallback callback, void* context,
                                  std::uint32_t maxSysex) {
  if (!library_.loaded()) {
    platform::setLastError(platform::kErrorFileNotFound);
    return nullptr;
  }
  std::lock_guard guard(lock_);
  released_ = false;
  if (!connectLocked()) {
    platform::setLastError(platform::kErrorServiceNotActive);
    return nullptr;
  }
  auto port = std::make_unique<JackPort>();
  port->name = utf16ToUtf8(name != nullptr ? std::u16string_view(name) : std::u16string_view());
  port->callback = callback;
  port->context = context;
  port->maxSysex = std::min(maxSysex, kAssemblyBytes);
  port->generation = generation_;
  const std::string out = outputName(port->name);
  // A name already in use in this client (an input called like another
  // port's output) is the one failure of a register that has a meaning.
  auto refuse = [&](const std::string& shortName) {
    const bool taken = library_.portByName(client_, fullName(shortName).c_str()) != nullptr;
    platform::setLastError(taken ? platform::kErrorAlreadyExists : platform::kErrorGenFailure);
    return nullptr;
  };
  port->in = library_.portRegister(client_, port->name.c_str(), kMidiType, kPortIsInput, 0);
  if (port->in == nullptr) return refuse(port->name);
  port->out = library_.portRegister(client_, out.c_str(), kMidiType, kPortIsOutput, 0);
  if (port->out == nullptr) {
    unregisterLocked(port->in);
    return refuse(out);
  }
  JackPort* handle = port.get();
  ports_.push_back(std::move(port));
  publishLocked();
  return handle;
}

void JackPortEngine::close(PortHandle handle) {
  if (handle == nullptr) return;
  std::unique_ptr<JackPort> port;
  std::lock_guard guard(lock_);
  auto it = std::find_if(ports_.begin(), ports_.end(), [&](const auto& p) { return p.get() == handle; });
  if (it == ports_.end()) return;
  // Ports of a client that died went with it.
  const bool registered = clientAlive_.load() && (*it)->generation == generation_;
  if (registered) {
    // JACK hands a reader whatever an output buffer holds, cycle after
    // cycle, until its writer empties it: one cycle empties it, and
    // delivers nothing more, before the port leaves the table.
    (*it)->retiring = true;
    publishLocked();
    waitForOneCycle();
  }
  port = std::move(*it);
  ports_.erase(it);
  publishLocked();
  if (registered) {
    unregisterLocked(port->in);
    unregisterLocked(port->out);
  }
}

void JackPortEngine::waitForOneCycle() {
  // publishLocked waited out any cycle that could read the table before, so
  // the next cycle to end read this one.
  const std::uint64_t ended = cyclesEnded_.load();
  for (int ms = 0; ms < kEmptyingCycleWaitMs && cyclesEnded_.load() == ended && clientAlive_.load(); ++ms) {
    platform::sleepMs(1);
  }
}

void JackPortEngine::unregisterLocked(Port* port) {
  waitForQuietGraph();
  library_.portUnregister(client_, port);
}

void JackPortEngine::waitForQuietGraph() {
  std::unique_lock quiet(graphLock_);
  if (!graphQuiet_.wait_for(quiet, kQuietGraphWait, [&] { return !graphBusy_; })) graphBusy_ = false;
}

void JackPortEngine::graphNews(bool busy) {
  {
    std::lock_guard quiet(graphLock_);
    graphBusy_ = busy;
  }
  if (!busy) graphQuiet_.notify_all();
}

int JackPortEngine::graphOrdered(void* arg) {
  static_cast<JackPortEngine*>(arg)->graphNews(false);
  return 0;
}

void JackPortEngine::portRegistered(PortId, int, void* arg) {
  auto* self = static_cast<JackPortEngine*>(arg);
  self->graphNews(true);
  // A hardware input may have come or gone: the device list follows at the
  // next timer tick, and a watch whose input is back is connected again.
  rescanRequested.store(true);
  {
    std::lock_guard wake(self->watchLock_);
    self->portsChanged_.store(true);
  }
  self->watchWake_.notify_all();
}

void JackPortEngine::portConnected(PortId, PortId, int, void* arg) {
  static_cast<JackPortEngine*>(arg)->graphNews(true);
}

void JackPortEngine::clientRegistered(const char*, int, void* arg) {
  static_cast<JackPortEngine*>(arg)->graphNews(true);
}

int JackPortEngine::xrun(void* arg) {
  static_cast<JackPortEngine*>(arg)->xruns_.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

int JackPortEngine::bufferSizeChanged(Frames frames, void* arg) {
  static_cast<JackPortEngine*>(arg)->bufferFrames_.store(frames, std::memory_order_relaxed);
  return 0;
}

int JackPortEngine::sampleRateChanged(Frames frames, void* arg) {
  static_cast<JackPortEngine*>(arg)->sampleRate_.store(frames, std::memory_order_relaxed);
  return 0;
}

bool JackPortEngine::send(PortHandle handle, const std::uint8_t* data, std::uint32_t length) {
  if (handle == nullptr || data == nullptr || length == 0) return false;
  auto* port = static_cast<JackPort*>(handle);
  if (port->gone.load(std::memory_order_relaxed)) return false;
  if (cycleOwner == this && port->listed == cycleNumber_) {
    // Sent while this cycle delivers (the port's own output, a join): into
    // this cycle's buffer, no earlier than the event being delivered.
    void* buffer = outputBuffer(*port);
    const Frames time = std::max(port->nextTime, eventTime_);
    if (library_.midiEventWrite(buffer, time, data, length) != 0) return false;
    port->nextTime = time;
    port->dirty = true;
    return true;
  }
  return port->queue.push(data, length);
}

bool JackPortEngine::rename(PortHandle handle, const char16_t* name) {
  if (handle == nullptr || name == nullptr) return false;
  auto* port = static_cast<JackPort*>(handle);
  std::lock_guard guard(lock_);
  if (library_.portRename == nullptr || !clientAlive_.load() || port->generation != generation_) return false;
  const std::string in = utf16ToUtf8(name);
  const std::string out = outputName(in);
  // JACK renames onto a name another port has, and then neither can be
  // found by it: refused, as a new port of that name is.
  auto takenByOther = [&](const std::string& shortName) {
    Port* owner = library_.portByName(client_, fullName(shortName).c_str());
    return owner != nullptr && owner != port->in && owner != port->out;
  };
  if (takenByOther(in) || takenByOther(out)) {
    platform::setLastError(platform::kErrorAlreadyExists);
    return false;
  }
  platform::setLastError(0);
  // "A" to "A out": the output gives up that name first.
  const bool outputFirst = in == outputName(port->name);
  Port* first = outputFirst ? port->out : port->in;
  Port* second = outputFirst ? port->in : port->out;
  const std::string firstName = outputFirst ? out : in;
  const std::string secondName = outputFirst ? in : out;
  const std::string firstBefore = outputFirst ? outputName(port->name) : port->name;
  if (library_.portRename(client_, first, firstName.c_str()) != 0) return false;
  if (library_.portRename(client_, second, secondName.c_str()) != 0) {
    library_.portRename(client_, first, firstBefore.c_str());
    return false;
  }
  port->name = in;
  return true;
}

std::string JackPortEngine::inputPortName(PortHandle handle) {
  if (handle == nullptr) return {};
  std::lock_guard guard(lock_);
  return fullName(static_cast<JackPort*>(handle)->name);
}

std::string JackPortEngine::outputPortName(PortHandle handle) {
  if (handle == nullptr) return {};
  std::lock_guard guard(lock_);
  return fullName(outputName(static_cast<JackPort*>(handle)->name));
}

std::vector<std::u16string> JackPortEngine::inputNames() {
  std::vector<std::u16string> names;
  std::lock_guard guard(lock_);
  if (!clientAlive_.load() || client_ == nullptr) return names;
  const char** found = library_.getPorts(client_, nullptr, kMidiType, kPortIsOutput | kPortIsPhysical);
  if (found == nullptr) return names;
  for (const char** name = found; *name != nullptr; ++name) names.push_back(utf8ToUtf16(*name));
  library_.freeMemory(found);
  return names;
}

PortHandle JackPortEngine::watchInput(const char16_t* name, PortReceiveCallback callback, void* context) {
  if (name == nullptr || callback == nullptr || !library_.loaded()) return nullptr;
  std::lock_guard guard(lock_);
  released_ = false;
  if (!connectLocked()) return nullptr;
  auto input = std::make_unique<JackInput>();
  input->callback = callback;
  input->context = context;
  input->source = utf16ToUtf8(name);
  input->name = watchPortShortName(++inputSerial_);
  if (!registerInputLocked(*input)) return nullptr;
  if (library_.connect(client_, input->source.c_str(), fullName(input->name).c_str()) != 0) {
    unregisterLocked(input->port);
    return nullptr;
  }
  JackInput* handle = input.get();
  inputs_.push_back(std::move(input));
  publishLocked();
  return handle;
}

bool JackPortEngine::registerInputLocked(JackInput& input) {
  input.port = library_.portRegister(client_, input.name.c_str(), kMidiType, kPortIsInput, 0);
  input.generation = generation_;
  return input.port != nullptr;
}

void JackPortEngine::unwatchInput(PortHandle handle) {
  if (handle == nullptr) return;
  std::unique_ptr<JackInput> input;
  std::lock_guard guard(lock_);
  auto it = std::find_if(inputs_.begin(), inputs_.end(), [&](const auto& i) { return i.get() == handle; });
  if (it == inputs_.end()) return;
  input = std::move(*it);
  inputs_.erase(it);
  // After this no cycle reads the input or calls its callback.
  publishLocked();
  if (clientAlive_.load() && input->generation == generation_ && input->port != nullptr) unregisterLocked(input->port);
}

void JackPortEngine::registerInputsLocked() {
  for (const auto& input : inputs_) {
    if (!registerInputLocked(*input)) input->port = nullptr;
  }
  connectInputsLocked();
  publishLocked();
}

void JackPortEngine::connectInputsLocked() {
  if (!clientAlive_.load() || client_ == nullptr) return;
  for (const auto& input : inputs_) {
    if (input->port == nullptr || input->generation != generation_) continue;
    if (library_.portConnectedTo(input->port, input->source.c_str()) != 0) continue;
    if (library_.portByName(client_, input->source.c_str()) == nullptr) continue;
    library_.connect(client_, input->source.c_str(), fullName(input->name).c_str());
  }
}

PortEngineFacts JackPortEngine::facts() {
  PortEngineFacts f;
  {
    std::lock_guard facts(factsLock_);
    f.server = utf8ToUtf16(serverName_);
    f.client = utf8ToUtf16(factsClientName_);
  }
  if (clientAlive_.load(std::memory_order_acquire)) {
    f.sampleRate = sampleRate_.load(std::memory_order_relaxed);
    f.bufferFrames = bufferFrames_.load(std::memory_order_relaxed);
    f.xruns = xruns_.load(std::memory_order_relaxed);
  }
  return f;
}

CycleTimes JackPortEngine::cycleTimes() const {
  CycleTimes times;
  for (std::size_t us = 0; us < CycleTimes::kBuckets; ++us) {
    times.counts[us] = cycleCounts_[us].load(std::memory_order_relaxed);
    times.cycles += times.counts[us];
  }
  return times;
}

void JackPortEngine::resetCycleTimes() {
  for (auto& count : cycleCounts_) count.store(0, std::memory_order_relaxed);
}

void JackPortEngine::publishLocked() {
  auto table = std::make_unique<PortTable>();
  for (const auto& port : ports_) {
    if (port->generation != generation_ || port->gone.load()) continue;
    (port->retiring ? table->retiring : table->ports).push_back(port.get());
  }
  for (const auto& input : inputs_) {
    if (input->generation == generation_ && input->port != nullptr) table->inputs.push_back(input.get());
  }
  std::unique_ptr<const PortTable> old(table_.exchange(table.release(), std::memory_order_seq_cst));
  waitForCycleEnd();
}

void JackPortEngine::waitForCycleEnd() {
  // The cycle running now may still read the table just replaced; every
  // cycle that starts later reads the new one. The flag and the table are
  // both sequentially consistent, so a cycle that set the flag after we read
  // it clear cannot have read the old table.
  const std::uint64_t ended = cyclesEnded_.load();
  while (inCycle_.load(std::memory_order_seq_cst) && cyclesEnded_.load() == ended) platform::sleepMs(1);
}

void* JackPortEngine::outputBuffer(JackPort& port) {
  if (port.cycle != cycleNumber_) {
    port.outBuffer = library_.portGetBuffer(port.out, frames_);
    library_.midiClearBuffer(port.outBuffer);
    port.cycle = cycleNumber_;
    port.nextTime = 0;
    port.dirty = false;
  }
  return port.outBuffer;
}

int JackPortEngine::process(Frames frames, void* arg) { return static_cast<JackPortEngine*>(arg)->runCycle(frames); }

int JackPortEngine::runCycle(Frames frames) {
  inCycle_.store(true, std::memory_order_seq_cst);
  const PortTable* table = table_.load(std::memory_order_seq_cst);
  const std::int64_t started = platform::perfCounter();
  const std::uint64_t cycle = ++cycleNumber_;
  frames_ = frames;

  if (table != nullptr) {
    for (JackPort* port : table->ports) {
      port->listed = cycle;
      if (port->dirty) outputBuffer(*port);
      if (port->queue.empty()) continue;
      void* buffer = outputBuffer(*port);
      port->queue.drain(scratch_.get(), [&](const std::uint8_t* bytes, std::uint32_t length) {
        if (library_.midiEventWrite(buffer, 0, bytes, length) == 0) port->dirty = true;
      });
    }
    cycleOwner = this;
    for (JackPort* port : table->ports) {
      if (port->gone.load(std::memory_order_relaxed)) continue;
      void* in = library_.portGetBuffer(port->in, frames);
      const std::uint32_t events = library_.midiGetEventCount(in);
      for (std::uint32_t i = 0; i < events; ++i) {
        MidiEvent event{};
        if (library_.midiEventGet(&event, in, i) != 0) continue;
        eventTime_ = event.time < frames ? event.time : frames - 1;
        forEachMessage(
            event.buffer, event.size, port->maxSysex, assembly_.get(),
            [&](const std::uint8_t* bytes, std::uint32_t length) {
              port->callback(port, bytes, length, port->context);
            },
            [&](std::uint32_t dropped) { port->callback(port, kDroppedMessages, dropped, port->context); });
      }
    }
    for (JackPort* port : table->retiring) {
      if (port->dirty) outputBuffer(*port);
    }
    for (JackInput* input : table->inputs) {
      void* in = library_.portGetBuffer(input->port, frames);
      const std::uint32_t events = library_.midiGetEventCount(in);
      for (std::uint32_t i = 0; i < events; ++i) {
        MidiEvent event{};
        if (library_.midiEventGet(&event, in, i) != 0) continue;
        // A hardware input has no dropped counter: what cannot be read is
        // not seen.
        forEachMessage(
            event.buffer, event.size, kAssemblyBytes, assembly_.get(),
            [&](const std::uint8_t* bytes, std::uint32_t length) {
              input->callback(input, bytes, length, input->context);
            },
            [](std::uint32_t) {});
      }
    }
    cycleOwner = nullptr;
    eventTime_ = 0;
  }

  const std::int64_t took = platform::perfCounter() - started;
  auto us = static_cast<std::uint64_t>(took * 1000000 / frequency_);
  if (us >= CycleTimes::kBuckets) us = CycleTimes::kBuckets - 1;
  cycleCounts_[us].fetch_add(1, std::memory_order_relaxed);

  inCycle_.store(false, std::memory_order_seq_cst);
  cyclesEnded_.fetch_add(1, std::memory_order_release);
  return 0;
}

void JackPortEngine::serverShutdown(Status, const char*, void* arg) {
  // Called on one of the library's threads; the reports and the clean-up
  // are the watch thread's, which may call into the library.
  auto* self = static_cast<JackPortEngine*>(arg);
  self->clientAlive_.store(false, std::memory_order_release);
  rescanRequested.store(true);
  {
    std::lock_guard guard(self->watchLock_);
    self->serverGone_.store(true);
  }
  self->watchWake_.notify_all();
}

void JackPortEngine::watch() {
  std::unique_lock wait(watchLock_);
  while (!stopping_) {
    watchWake_.wait_for(wait, kLookForServerEvery,
                        [&] { return stopping_ || serverGone_.load() || portsChanged_.load(); });
    if (stopping_) break;
    serverGone_.store(false);
    portsChanged_.store(false);
    wait.unlock();
    {
      std::lock_guard guard(lock_);
      retireDeadClientLocked();
      if (client_ == nullptr && !released_) connectLocked();
      connectInputsLocked();
    }
    wait.lock();
  }
}

namespace {

// Never destroyed, like the library under it.
JackPortEngine& processWideEngine() {
  static JackPortEngine* engine = new JackPortEngine(jackLibrary());
  return *engine;
}

}  // namespace

}  // namespace korvel::jack

namespace korvel {

const bool kJackInBuild = true;

bool jackProbe() { return jack::processWideEngine().probe(); }

PortEngine& jackEngine() { return jack::processWideEngine(); }

std::u16string jackErrorText(std::uint32_t code, std::u16string_view name) {
  if (code == platform::kErrorServiceNotActive) return u"No JACK server is running. Start JACK or PipeWire.";
  return portErrorText(code, name);
}

}  // namespace korvel
