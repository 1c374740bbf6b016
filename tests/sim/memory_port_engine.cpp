/*
 * Stands in for a real port engine by keeping each port as a Handle and writing down what the core
 * asks of it. A delivery travels from deliver() through jobs_ to the delivery thread, which finds
 * the newest open handle and runs its callback; deliverNow() does the same on the caller's thread.
 * lock_ guards the records and the job queue, and each handle's callbackLock guards its closed
 * state and delivery count. A callback runs under callbackLock but without lock_, so it may call
 * send().
 */
#include "sim/memory_port_engine.h"

#include <gtest/gtest.h>

#include <future>

#include "engine/engine.h"
#include "platform/last_error.h"
#include "platform/text.h"

namespace korvel::sim {

namespace {

// Sends are many in the stress tests; the first ones are enough to look at.
constexpr std::size_t kKeptSends = 10000;

}  // namespace

// The thread can start here because delivery_ is declared last, after every member the loop uses.
MemoryPortEngine::MemoryPortEngine() : delivery_([this] { deliveryLoop(); }) {}

MemoryPortEngine::~MemoryPortEngine() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  // Lets go a create still held at the gate; the delivery thread then finishes the jobs left in
  // the queue before the join returns.
  createGate_.open();
  changed_.notify_all();
  delivery_.join();
}

PortHandle MemoryPortEngine::create(const char16_t* name, PortReceiveCallback callback, void* context,
                                    std::uint32_t maxSysex) {
  std::unique_lock guard(lock_);
  // Recorded before the gate and the failure check, so held and refused creates are listed too.
  creates_.emplace_back(name);
  lastMaxSysex_ = maxSysex;
  if (createGate_.closed()) {
    EXPECT_TRUE(createGate_.passUnlocking(guard)) << "a held create was never released";
  }
  // Read after the gate, so the code that counts for a held create is the one set when it goes on.
  if (failCode_ != 0) {
    platform::setLastError(failCode_);
    return nullptr;
  }
  auto handle = std::make_unique<Handle>();
  handle->name = name;
  handle->callback = callback;
  handle->context = context;
  // The core's context is the port's link; an id never changes once given.
  if (auto port = static_cast<PortLink*>(context)->port.lock()) handle->portId = port->config.id;
  Handle* raw = handle.get();
  handles_.push_back(std::move(handle));
  return raw;
}

void MemoryPortEngine::close(PortHandle handle) {
  auto* h = static_cast<Handle*>(handle);
  {
    // Waits for a callback under way; none starts afterwards.
    std::lock_guard callbackGuard(h->callbackLock);
    if (h->closed) ADD_FAILURE() << "port closed twice";
    // Both flags are set under callbackLock: closed is for deliveries, which hold that lock, and
    // closedFlag for readers that do not. Closing a port from its own callback would wait on
    // itself, as the callback runs with this lock held.
    h->closed = true;
    h->closedFlag.store(true);
  }
  std::lock_guard guard(lock_);
  closes_.push_back(h->name);
}

bool MemoryPortEngine::send(PortHandle handle, const std::uint8_t* data, std::uint32_t length) {
  auto* h = static_cast<Handle*>(handle);
  if (h->closedFlag.load()) {
    ADD_FAILURE() << "send through a closed port";
    return false;
  }
  h->sent.fetch_add(1);
  std::lock_guard guard(lock_);
  if (sendClock_ != nullptr) sendClock_->advanceUs(sendTakesUs_);
  ++sendCount_;
  // Past the limit only the count goes on: after 10001 sends, sends_ holds 10000 and sendCount_ is
  // 10001. A send that accept_ refuses is recorded and counted as well.
  if (sends_.size() < kKeptSends) sends_.push_back({h->name, std::vector<std::uint8_t>(data, data + length), handle});
  return accept_;
}

void MemoryPortEngine::acceptSends(bool accept) {
  std::lock_guard guard(lock_);
  accept_ = accept;
}

void MemoryPortEngine::letSendsTake(TestClock& clock, std::uint64_t us) {
  std::lock_guard guard(lock_);
  // Only the address is kept, so the clock must outlive the sends. With 250 us, three sends move
  // it on by 750.
  sendClock_ = &clock;
  sendTakesUs_ = us;
}

bool MemoryPortEngine::ownLoopbackExists(std::u16string_view name) {
  std::lock_guard guard(lock_);
  // With no loopback name set the answer is false, whatever name is asked for.
  return !ownLoopback_.empty() && namesEqual(ownLoopback_, name);
}

void MemoryPortEngine::failCreates(std::uint32_t code) {
  std::lock_guard guard(lock_);
  failCode_ = code;
}

void MemoryPortEngine::holdCreates() { createGate_.close(); }

void MemoryPortEngine::releaseCreates() { createGate_.open(); }

bool MemoryPortEngine::waitForHeldCreate() { return createGate_.awaitWaiter(); }

void MemoryPortEngine::setOwnLoopback(std::u16string name) {
  std::lock_guard guard(lock_);
  ownLoopback_ = std::move(name);
}

MemoryPortEngine::Handle* MemoryPortEngine::openHandleWhere(const std::function<bool(const Handle&)>& match) {
  std::lock_guard guard(lock_);
  // Closed handles stay in the list, and a name may have been used again, so the search runs from
  // the newest back. The match runs under lock_ and must not call a method that takes it.
  for (auto it = handles_.rbegin(); it != handles_.rend(); ++it) {
    if (!(*it)->closedFlag.load() && match(**it)) return it->get();
  }
  return nullptr;
}

bool MemoryPortEngine::deliverNow(std::u16string_view name, const std::vector<std::uint8_t>& bytes) {
  return deliverThrough(openHandleWhere([&](const Handle& h) { return h.name == name; }), bytes);
}

bool MemoryPortEngine::deliverNowTo(std::int32_t portId, const std::vector<std::uint8_t>& bytes) {
  return deliverThrough(openHandleWhere([&](const Handle& h) { return h.portId == portId; }), bytes);
}

bool MemoryPortEngine::deliverThrough(Handle* h, const std::vector<std::uint8_t>& bytes) {
  if (h == nullptr) return false;
  std::lock_guard callbackGuard(h->callbackLock);
  // The port may have closed between the search and this lock, so it is checked again here.
  if (h->closed) return false;
  // An empty vector's data() need not be null, so null is passed outright to mark the lost report.
  // That report reaches the callback but is not counted as a message.
  h->callback(h, bytes.empty() ? nullptr : bytes.data(), static_cast<std::uint32_t>(bytes.size()), h->context);
  if (!bytes.empty()) ++h->delivered;
  return true;
}

bool MemoryPortEngine::deliver(std::u16string_view name, std::vector<std::uint8_t> bytes) {
  // Shared because std::function needs a callable it can copy, and a promise can only be moved.
  auto done = std::make_shared<std::promise<bool>>();
  auto result = done->get_future();
  {
    std::lock_guard guard(lock_);
    jobs_.push_back([this, target = std::u16string(name), bytes = std::move(bytes), done] {
      done->set_value(deliverNow(target, bytes));
    });
  }
  changed_.notify_all();
  // Waits with lock_ released, since the job takes it. Called from a callback on the delivery
  // thread, this would wait for a job that thread cannot reach.
  return result.get();
}

void MemoryPortEngine::deliveryLoop() {
  std::unique_lock guard(lock_);
  for (;;) {
    changed_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
    // An empty queue after the wait means stopping_ is set; until the queue is empty, jobs still
    // run.
    if (jobs_.empty()) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    guard.unlock();
    job();
    guard.lock();
  }
}

std::vector<std::u16string> MemoryPortEngine::creates() {
  std::lock_guard guard(lock_);
  return creates_;
}

std::vector<std::u16string> MemoryPortEngine::closes() {
  std::lock_guard guard(lock_);
  return closes_;
}

std::vector<MemoryPortEngine::Sent> MemoryPortEngine::sends() {
  std::lock_guard guard(lock_);
  return sends_;
}

std::uint32_t MemoryPortEngine::lastMaxSysex() {
  std::lock_guard guard(lock_);
  return lastMaxSysex_;
}

int MemoryPortEngine::openCount() {
  std::lock_guard guard(lock_);
  int n = 0;
  for (const auto& h : handles_) n += h->closedFlag.load() ? 0 : 1;
  return n;
}

std::uint64_t MemoryPortEngine::deliveredWhere(const std::function<bool(const Handle&)>& match) {
  // The handles are gathered under lock_ and their counts read after it is released. A callback
  // holds callbackLock while send() takes lock_, so taking them here in the opposite order could
  // deadlock.
  std::vector<Handle*> matching;
  {
    std::lock_guard guard(lock_);
    for (const auto& h : handles_) {
      if (match(*h)) matching.push_back(h.get());
    }
  }
  std::uint64_t n = 0;
  for (Handle* h : matching) {
    std::lock_guard callbackGuard(h->callbackLock);
    n += h->delivered;
  }
  return n;
}

std::uint64_t MemoryPortEngine::delivered(std::u16string_view name) {
  // Closed handles count too, so the total spans each port that has had this name.
  return deliveredWhere([&](const Handle& h) { return h.name == name; });
}

std::uint64_t MemoryPortEngine::deliveredTo(std::int32_t portId) {
  return deliveredWhere([&](const Handle& h) { return h.portId == portId; });
}

std::vector<std::vector<std::uint8_t>> MemoryPortEngine::sentTo(PortHandle handle) {
  std::lock_guard guard(lock_);
  std::vector<std::vector<std::uint8_t>> out;
  for (const Sent& s : sends_) {
    // Handles are not freed before the engine ends, so an address cannot come to mean a later
    // port.
    if (s.handle == handle) out.push_back(s.bytes);
  }
  return out;
}

std::vector<std::vector<std::uint8_t>> MemoryPortEngine::sentTo(std::u16string_view name) {
  std::lock_guard guard(lock_);
  std::vector<std::vector<std::uint8_t>> out;
  for (const Sent& s : sends_) {
    if (s.name == name) out.push_back(s.bytes);
  }
  return out;
}

std::size_t MemoryPortEngine::sendCount() {
  std::lock_guard guard(lock_);
  return sendCount_;
}

}  // namespace korvel::sim
