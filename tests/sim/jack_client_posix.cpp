/*
 * Joins a JACK server as a client and moves MIDI between the test's threads and JACK's process
 * thread. The constructor opens the client, registers its ports and activates it; from then on
 * process() runs in each cycle, draining queue_ into the output buffers and copying the input
 * buffer into received_. lock_ guards queue_, sent_ and received_; the port list is complete
 * before activation and is read without it.
 */
#include "sim/jack_client.h"

#include <algorithm>
#include <thread>

namespace korvel::sim {

namespace {

// The client stands for another program: what it reads and writes in JACK's
// buffers is ordered with the engine's process thread by the server, which
// ThreadSanitizer cannot see, so the concurrency suite leaves this side of
// those buffers out of its view.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
struct OutsideTheProcess {
  OutsideTheProcess() { __tsan_ignore_thread_begin(); }
  ~OutsideTheProcess() { __tsan_ignore_thread_end(); }
};
#else
struct OutsideTheProcess {};
#endif

}  // namespace

JackClient::JackClient(const std::string& name, std::size_t outputs, bool physical) : jack_(jack::jackLibrary()) {
  if (!jack_.load()) return;
  jack::Status status = 0;
  jack::Client* client = jack_.clientOpen(name.c_str(), jack::kNoStartServer, &status);
  if (client == nullptr) return;
  // Without the exact-name option JACK may alter a name already in use, so port names are built
  // from the one it gave.
  fullName_ = jack_.getClientName(client);
  bool registered = true;
  for (std::size_t i = 0; i < outputs; ++i) {
    const unsigned long flags = jack::kPortIsOutput | (physical ? jack::kPortIsPhysical : 0);
    send_.push_back(jack_.portRegister(client, sendPortName(i).c_str(), jack::kMidiType, flags, 0));
    registered = registered && send_.back() != nullptr;
  }
  recv_ = jack_.portRegister(client, "recv", jack::kMidiType, jack::kPortIsInput, 0);
  // Set before activate, since process() can run as soon as the client is active and reads
  // client_.
  client_ = client;
  if (!registered || recv_ == nullptr || jack_.setProcessCallback(client, &JackClient::process, this) != 0 ||
      jack_.activate(client) != 0) {
    jack_.clientClose(client);
    client_ = nullptr;
  }
}

std::string JackClient::sendPortName(std::size_t output) {
  std::string name = "send";
  if (output != 0) {
    name += ' ';
    name += std::to_string(output);
  }
  return name;
}

JackClient::~JackClient() {
  if (client_ != nullptr) jack_.clientClose(client_);
}

bool JackClient::connect(const std::string& source, const std::string& destination) {
  return client_ != nullptr && jack_.connect(client_, source.c_str(), destination.c_str()) == 0;
}

void JackClient::send(std::vector<std::uint8_t> message, std::size_t output) {
  std::lock_guard guard(lock_);
  // An output out of range falls back to the first port: with two outputs, 5 becomes 0.
  queue_.emplace_back(std::move(message), output < send_.size() ? output : 0);
}

std::vector<JackClient::Event> JackClient::received() {
  std::lock_guard guard(lock_);
  return received_;
}

std::vector<JackClient::Event> JackClient::sent() {
  std::lock_guard guard(lock_);
  return sent_;
}

void JackClient::clear() {
  std::lock_guard guard(lock_);
  received_.clear();
  sent_.clear();
}

bool JackClient::waitForReceived(std::size_t count, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is looked at only before the deadline, so a limit of zero gives false even when
  // enough has arrived.
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard guard(lock_);
      if (received_.size() >= count) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool JackClient::waitForSent(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard guard(lock_);
      // process() records a message in sent_ and takes it off the queue under one hold of the
      // lock, so once this is true sent() shows it.
      if (queue_.empty()) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

int JackClient::process(std::uint32_t frames, void* arg) {
  [[maybe_unused]] const OutsideTheProcess outside{};
  auto* self = static_cast<JackClient*>(arg);
  jack::JackLibrary& jack = self->jack_;
  const std::uint32_t cycle = jack.lastFrameTime(self->client_);
  void* outs[64];
  const std::size_t outputs = std::min<std::size_t>(self->send_.size(), 64);
  for (std::size_t i = 0; i < outputs; ++i) {
    outs[i] = jack.portGetBuffer(self->send_[i], frames);
    jack.midiClearBuffer(outs[i]);
  }
  void* in = jack.portGetBuffer(self->recv_, frames);
  std::lock_guard guard(self->lock_);
  while (!self->queue_.empty()) {
    const auto& [message, output] = self->queue_.front();
    // A failed write, as when the buffer is full, leaves the message at the front for the next
    // cycle, which keeps the order. All events go at frame offset 0.
    if (output >= outputs || jack.midiEventWrite(outs[output], 0, message.data(), message.size()) != 0) break;
    // Copied before the pop, because message refers into the queue's front element.
    self->sent_.push_back(Event{message, cycle, output});
    self->queue_.pop_front();
  }
  const std::uint32_t events = jack.midiGetEventCount(in);
  for (std::uint32_t i = 0; i < events; ++i) {
    jack::MidiEvent event{};
    if (jack.midiEventGet(&event, in, i) != 0) continue;
    // The event's bytes lie in JACK's own buffer, good for this cycle only, so they are copied
    // out.
    self->received_.push_back(Event{std::vector<std::uint8_t>(event.buffer, event.buffer + event.size), cycle, 0});
  }
  return 0;
}

}  // namespace korvel::sim
