/*
 * Records what the engine core asks of its ports and plays messages back into the callbacks it
 * registered. A create stores a handle that stays in the list until destruction, and close only
 * marks it, so lookups and counts can still reach closed ports. A queued delivery passes from the
 * delivery thread to a handle lookup and then to the callback. Engine-wide state sits under lock_,
 * per-port callback state under the handle's callbackLock. No method here takes a callbackLock
 * while holding lock_, because a callback may itself call send, which needs lock_.
 */
#include "engine/test_port_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "engine/engine.h"
#include "platform/last_error.h"
#include "platform/text.h"

namespace korvel::testing {

namespace {

// Sends are many in the stress tests; the first ones are enough to look at.
constexpr std::size_t kKeptSends = 10000;

}  // namespace

// The thread starts here and uses the mutex, condition and queue at once, so delivery_ has to stay
// the last member declared.
TestPortEngine::TestPortEngine() : delivery_([this] { deliveryLoop(); }) {}

TestPortEngine::~TestPortEngine() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
    hold_ = false;
  }
  changed_.notify_all();
  // The loop runs the jobs still queued before it returns, so their promises are fulfilled before
  // the members go away.
  delivery_.join();
}

PortHandle TestPortEngine::create(const char16_t* name, PortReceiveCallback callback, void* context,
                                  std::uint32_t maxSysex) {
  std::unique_lock guard(lock_);
  // Recorded before the hold and the failure check, so creates() also lists attempts that are held
  // or refused.
  creates_.emplace_back(name);
  lastMaxSysex_ = maxSysex;
  if (hold_) {
    ++held_;
    changed_.notify_all();
    // Waiting gives up lock_, so the test can go on calling the other methods while the create is
    // stuck here.
    changed_.wait(guard, [this] { return !hold_; });
    --held_;
  }
  // Read after the hold, so a code set while a create is held still decides how that create ends.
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
  // The handle lives on the heap, so this address stays valid when the vector grows.
  Handle* raw = handle.get();
  handles_.push_back(std::move(handle));
  return raw;
}

// Must not be called from within the same handle's callback, since callbackLock is already held
// there and is not recursive.
void TestPortEngine::close(PortHandle handle) {
  auto* h = static_cast<Handle*>(handle);
  {
    // Waits for a callback under way; none starts afterwards.
    std::lock_guard callbackGuard(h->callbackLock);
    if (h->closed) ADD_FAILURE() << "port closed twice";
    h->closed = true;
    // The atomic copy lets send and the lookups test for closure without callbackLock, which a
    // callback that sends already holds.
    h->closedFlag.store(true);
  }
  std::lock_guard guard(lock_);
  closes_.push_back(h->name);
}

bool TestPortEngine::send(PortHandle handle, const std::uint8_t* data, std::uint32_t length) {
  auto* h = static_cast<Handle*>(handle);
  if (h->closedFlag.load()) {
    ADD_FAILURE() << "send through a closed port";
    return false;
  }
  // Counted before the cap applies: after 10,050 sends through one port, sends() holds 10,000
  // entries while sentTo gives 10,050.
  h->sent.fetch_add(1);
  std::lock_guard guard(lock_);
  if (sends_.size() < kKeptSends) sends_.push_back({h->name, std::vector<std::uint8_t>(data, data + length)});
  return true;
}

bool TestPortEngine::ownLoopbackExists(std::u16string_view name) {
  std::lock_guard guard(lock_);
  return !ownLoopback_.empty() && namesEqual(ownLoopback_, name);
}

void TestPortEngine::failCreates(std::uint32_t code) {
  std::lock_guard guard(lock_);
  failCode_ = code;
}

void TestPortEngine::holdCreates() {
  std::lock_guard guard(lock_);
  hold_ = true;
}

void TestPortEngine::releaseCreates() {
  {
    std::lock_guard guard(lock_);
    hold_ = false;
  }
  changed_.notify_all();
}

bool TestPortEngine::waitForHeldCreate() {
  std::unique_lock guard(lock_);
  // A create that is already held satisfies the condition at once; false means ten seconds went by
  // without one.
  return changed_.wait_for(guard, std::chrono::seconds(10), [this] { return held_ > 0; });
}

void TestPortEngine::setOwnLoopback(std::u16string name) {
  std::lock_guard guard(lock_);
  ownLoopback_ = std::move(name);
}

// Searching from the back finds the reopened port when an older one had the same name. The match
// runs under lock_, so it must not call back into the engine.
TestPortEngine::Handle* TestPortEngine::openHandleWhere(const std::function<bool(const Handle&)>& match) {
  std::lock_guard guard(lock_);
  for (auto it = handles_.rbegin(); it != handles_.rend(); ++it) {
    if (!(*it)->closedFlag.load() && match(**it)) return it->get();
  }
  return nullptr;
}

bool TestPortEngine::deliverNow(std::u16string_view name, const std::vector<std::uint8_t>& bytes) {
  return deliverThrough(openHandleWhere([&](const Handle& h) { return h.name == name; }), bytes);
}

bool TestPortEngine::deliverNowTo(std::int32_t portId, const std::vector<std::uint8_t>& bytes) {
  return deliverThrough(openHandleWhere([&](const Handle& h) { return h.portId == portId; }), bytes);
}

bool TestPortEngine::deliverThrough(Handle* h, const std::vector<std::uint8_t>& bytes) {
  if (h == nullptr) return false;
  std::lock_guard callbackGuard(h->callbackLock);
  // The lookup has let go of lock_ by now, so a close may have come in between; this second check,
  // under callbackLock, settles it.
  if (h->closed) return false;
  h->callback(h, bytes.empty() ? nullptr : bytes.data(), static_cast<std::uint32_t>(bytes.size()), h->context);
  // A lost report reaches the callback as null with length 0 and is not counted: three messages
  // and one report give 3.
  if (!bytes.empty()) ++h->delivered;
  return true;
}

bool TestPortEngine::deliver(std::u16string_view name, std::vector<std::uint8_t> bytes) {
  // Shared because std::function needs a copyable callable and a promise can only be moved.
  auto done = std::make_shared<std::promise<bool>>();
  auto result = done->get_future();
  {
    std::lock_guard guard(lock_);
    jobs_.push_back([this, target = std::u16string(name), bytes = std::move(bytes), done] {
      done->set_value(deliverNow(target, bytes));
    });
  }
  changed_.notify_all();
  // Blocks until the delivery thread has run the job, so calling this from a callback on that
  // thread would wait forever.
  return result.get();
}

void TestPortEngine::deliveryLoop() {
  std::unique_lock guard(lock_);
  for (;;) {
    changed_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
    // Waking with an empty queue means stopping; while jobs remain, they run first.
    if (jobs_.empty()) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    // The job takes lock_ itself during the handle lookup, so it has to run unlocked.
    guard.unlock();
    job();
    guard.lock();
  }
}

std::vector<std::u16string> TestPortEngine::creates() {
  std::lock_guard guard(lock_);
  return creates_;
}

std::vector<std::u16string> TestPortEngine::closes() {
  std::lock_guard guard(lock_);
  return closes_;
}

std::vector<TestPortEngine::Sent> TestPortEngine::sends() {
  std::lock_guard guard(lock_);
  return sends_;
}

std::uint32_t TestPortEngine::lastMaxSysex() {
  std::lock_guard guard(lock_);
  return lastMaxSysex_;
}

int TestPortEngine::openCount() {
  std::lock_guard guard(lock_);
  int n = 0;
  for (const auto& h : handles_) n += h->closedFlag.load() ? 0 : 1;
  return n;
}

std::uint64_t TestPortEngine::deliveredWhere(const std::function<bool(const Handle&)>& match) {
  std::vector<Handle*> matching;
  {
    std::lock_guard guard(lock_);
    for (const auto& h : handles_) {
      if (match(*h)) matching.push_back(h.get());
    }
  }
  std::uint64_t n = 0;
  // Counts are read after lock_ is released, which keeps the lock order and waits out a callback
  // still running.
  for (Handle* h : matching) {
    std::lock_guard callbackGuard(h->callbackLock);
    n += h->delivered;
  }
  return n;
}

std::uint64_t TestPortEngine::delivered(std::u16string_view name) {
  return deliveredWhere([&](const Handle& h) { return h.name == name; });
}

std::uint64_t TestPortEngine::deliveredTo(std::int32_t portId) {
  return deliveredWhere([&](const Handle& h) { return h.portId == portId; });
}

// Adds up every handle of that name, closed ones included: 3 sends before a reopen and 4 after
// give 7.
std::uint64_t TestPortEngine::sentTo(std::u16string_view name) {
  std::lock_guard guard(lock_);
  std::uint64_t n = 0;
  for (const auto& h : handles_) {
    if (h->name == name) n += h->sent.load();
  }
  return n;
}

}  // namespace korvel::testing
