// Hold-and-release for tests: a test closes the gate, a thread of the code
// under test stops at it, the test sees it waiting and opens the gate. Every
// wait is bounded (kGateLimit), so a test that goes wrong fails instead of
// hanging the run. Copies share one gate, so a job posted to a worker can
// carry its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace korvel::sim {

inline constexpr auto kGateLimit = std::chrono::seconds(10);

class Gate {
 public:
  explicit Gate(bool closed = true) : state_(std::make_shared<State>()) { state_->closed = closed; }

  void close() {
    std::lock_guard guard(state_->lock);
    state_->closed = true;
  }
  void open() const {
    {
      std::lock_guard guard(state_->lock);
      state_->closed = false;
    }
    state_->changed.notify_all();
  }
  // Blocks while the gate is closed, kGateLimit at most; false when the
  // limit ended the wait.
  bool pass() const {
    std::unique_lock guard(state_->lock);
    ++state_->waiting;
    state_->changed.notify_all();
    const bool opened = state_->changed.wait_for(guard, kGateLimit, [this] { return !state_->closed; });
    --state_->waiting;
    return opened;
  }
  // The same with a lock of the caller's held around the call, let go while
  // waiting: for doubles that stop inside a call made under their own lock.
  template <class Lock>
  bool passUnlocking(Lock& callerLock) const {
    callerLock.unlock();
    const bool opened = pass();
    callerLock.lock();
    return opened;
  }
  // Blocks until a thread waits at the gate, kGateLimit at most.
  bool awaitWaiter() const {
    std::unique_lock guard(state_->lock);
    return state_->changed.wait_for(guard, kGateLimit, [this] { return state_->waiting > 0; });
  }
  // How many threads wait at the gate now.
  int waiting() const {
    std::lock_guard guard(state_->lock);
    return state_->waiting;
  }
  bool closed() const {
    std::lock_guard guard(state_->lock);
    return state_->closed;
  }

 private:
  struct State {
    std::mutex lock;
    std::condition_variable changed;
    bool closed = true;
    int waiting = 0;
  };
  std::shared_ptr<State> state_;
};

}  // namespace korvel::sim
