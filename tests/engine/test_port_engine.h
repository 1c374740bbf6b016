// A port engine for tests of the engine core. It records every create, send
// and close; refuses creates with a chosen Win32 code; can hold a create
// until the test lets it go; delivers messages and lost reports from a
// thread of its own; and fails the running test when the core breaks the
// contract (a send or close through a handle already closed).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "portengines/port_engine.h"

namespace korvel::testing {

class TestPortEngine final : public PortEngine {
 public:
  TestPortEngine();
  ~TestPortEngine() override;

  PortHandle create(const char16_t* name, PortReceiveCallback callback, void* context,
                    std::uint32_t maxSysex) override;
  void close(PortHandle handle) override;
  bool send(PortHandle handle, const std::uint8_t* data, std::uint32_t length) override;
  bool ownLoopbackExists(std::u16string_view name) override;

  // Every create from now on fails with this code; 0 lets them succeed.
  void failCreates(std::uint32_t code);
  // Creates wait inside the call until releaseCreates.
  void holdCreates();
  void releaseCreates();
  // Waits (real time, bounded) until a create is being held.
  bool waitForHeldCreate();
  void setOwnLoopback(std::u16string name);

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
  };
  std::vector<std::u16string> creates();
  std::vector<std::u16string> closes();
  std::vector<Sent> sends();
  std::uint32_t lastMaxSysex();
  // How many ports are open now.
  int openCount();
  // Messages that reached the callback of any port of that name.
  std::uint64_t delivered(std::u16string_view name);
  std::uint64_t sentTo(std::u16string_view name);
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
  bool hold_ = false;
  int held_ = 0;
  std::uint32_t lastMaxSysex_ = 0;
  std::u16string ownLoopback_;

  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread delivery_;
};

}  // namespace korvel::testing
