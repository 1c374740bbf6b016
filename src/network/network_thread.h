// The one thread that runs every network session: it waits on all their
// sockets at once, pumps each session, and picks up what the ports put in
// their outboxes. Ports never wake it (that would be a system call on a
// delivery thread), so it looks at the outboxes on its own: every half
// millisecond while messages go out now and then; every millisecond once
// none has gone for a second (the first after a silence waits half a
// millisecond longer on average); every two while they come thick enough
// that many share a packet (the wakes, not the messages, are most of the
// thread's cost); every 20 ms while nobody takes MIDI at all.
//
// Lock order: `lock_` comes before everything the sessions' deliveries take
// (a port's locks, the monitor's, the notices'); it is never taken while
// one of those is held. The engine worker calls add and remove with opLock
// held, and the thread never takes opLock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "network/session.h"

namespace korvel::network {

class NetworkThread {
 public:
  // Microseconds on the clock the ports stamp their messages with.
  using Clock = std::uint64_t (*)(void* context);

  NetworkThread(Clock clock, void* context) : clock_(clock), clockContext_(context) {}
  ~NetworkThread() { stop(); }
  NetworkThread(const NetworkThread&) = delete;
  NetworkThread& operator=(const NetworkThread&) = delete;

  std::uint64_t now() const { return clock_(clockContext_); }
  // Hands an open session to the thread, starting the thread the first time.
  void add(std::shared_ptr<Session> session);
  // Takes the session back: when this returns the thread no longer runs it
  // and it has said goodbye to its participants and closed its ports.
  void remove(const std::shared_ptr<Session>& session);
  // Removes every session and ends the thread.
  void stop();

  static constexpr std::uint32_t kBusyWaitUs = 500;
  static constexpr std::uint32_t kQuietWaitUs = 1000;
  static constexpr std::uint32_t kDenseWaitUs = 2000;
  static constexpr std::uint32_t kIdleWaitUs = 20000;
  static constexpr std::uint64_t kQuietAfterUs = 1000000;
  // Messages a millisecond (on average, over the last few dozen looks) from
  // which traffic counts as dense.
  static constexpr double kDenseMessages = 4.0;

 private:
  void run();

  Clock clock_;
  void* clockContext_;
  std::mutex lock_;  // guards sessions_, leaving_, stopping_; held while the thread pumps
  std::condition_variable left_;
  std::vector<std::shared_ptr<Session>> sessions_;
  std::vector<std::shared_ptr<Session>> leaving_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace korvel::network
