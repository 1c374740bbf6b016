// A port engine whose ports exist only in memory, for tests of the core. It
// records every create, send and close; refuses creates with a chosen Win32
// code; can hold a create at a gate until the test lets it go; can refuse
// sends, or let the test clock run during each; delivers messages and lost
// reports from a thread of its own; and fails the running test when the
// core breaks the contract (a send or close through a handle already
// closed).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "portengines/port_engine.h"
#include "sim/gate.h"
#include "sim/test_clock.h"

namespace korvel::sim {

class MemoryPortEngine final : public PortEngine {
 public:
  MemoryPortEngine();
  ~MemoryPortEngine() override;

  PortHandle create(const char16_t* name, PortReceiveCallback callback, void* context, std::uint32_t maxSysex) override;
  void close(PortHandle handle) override;
  bool send(PortHandle handle, const std::uint8_t* data, std::uint32_t length) override;
  bool ownLoopbackExists(std::u16string_view name) override;

  // Every create from now on fails with this code; 0 lets them succeed.
  void failCreates(std::uint32_t code);
  // Creates wait inside the call, at a gate, until releaseCreates.
  void holdCreates();
  void releaseCreates();
  // Waits (real time, bounded) until a create is being held.
  bool waitForHeldCreate();
  void setOwnLoopback(std::u16string name);
  // What every send answers from now on; true at first.
  void acceptSends(bool accept);
  // Each send moves this clock's microseconds on by that much, as a port
  // engine's send takes time.
  void letSendsTake(TestClock& clock, std::uint64_t us);

  // Hands one message (or, with no bytes, the lost report) to the port of
  // that name that is open now, on the engine's own delivery thread, and
  // waits for it. False when no such port is open.
  bool deliver(std::u16string_view name, std::vector<std::uint8_t> bytes);
  bool reportLost(std::u16string_view name) { return deliver(name, {}); }
  // The same on the calling thread, for tests that run several delivery
  // threads of their own. Counts what reached the callback.
  bool deliverNow(std::u16string_view name, const std::vector<std::uint8_t>& bytes);
  // The same to the open port made for the engine port of that id.
  bool deliverNowTo(std::int32_t portId, const std::vector<std::uint8_t>& bytes);

  struct Sent {
    std::u16string name;
    std::vector<std::uint8_t> bytes;
    PortHandle handle;
  };
  std::vector<std::u16string> creates();
  std::vector<std::u16string> closes();
  // The first sends, in order (a stress test's later ones are not kept).
  std::vector<Sent> sends();
  // What was sent through one handle, or through the ports of that name.
  std::vector<std::vector<std::uint8_t>> sentTo(PortHandle handle);
  std::vector<std::vector<std::uint8_t>> sentTo(std::u16string_view name);
  // Every send so far, kept or not.
  std::size_t sendCount();
  std::uint32_t lastMaxSysex();
  // How many ports are open now.
  int openCount();
  // Messages that reached the callback of any port of that name.
  std::uint64_t delivered(std::u16string_view name);
  // Messages that reached the callback of any port made for that id.
  std::uint64_t deliveredTo(std::int32_t portId);

 private:
  struct Handle {
    std::u16string name;
    PortReceiveCallback callback;
    void* context;
    std::int32_t portId = 0;  // the engine port it was made for
    std::mutex callbackLock;  // held across each callback; close takes it
    bool closed = false;      // under callbackLock
    std::atomic<bool> closedFlag{false};
    std::uint64_t delivered = 0;  // under callbackLock
    std::atomic<std::uint64_t> sent{0};
  };
  // The newest open handle that matches, or null.
  Handle* openHandleWhere(const std::function<bool(const Handle&)>& match);
  // Messages that reached the callbacks of every handle that matches.
  std::uint64_t deliveredWhere(const std::function<bool(const Handle&)>& match);
  bool deliverThrough(Handle* h, const std::vector<std::uint8_t>& bytes);
  void deliveryLoop();

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Handle>> handles_;  // kept to the end, so a stale handle is caught
  std::vector<std::u16string> creates_;
  std::vector<std::u16string> closes_;
  std::vector<Sent> sends_;
  std::uint32_t failCode_ = 0;
  Gate createGate_{false};
  bool accept_ = true;
  TestClock* sendClock_ = nullptr;
  std::uint64_t sendTakesUs_ = 0;
  std::size_t sendCount_ = 0;
  std::uint32_t lastMaxSysex_ = 0;
  std::u16string ownLoopback_;

  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread delivery_;
};

}  // namespace korvel::sim
