// A small JACK client of the test's own, standing for a music program: it
// writes messages out of its "send" port and records what reaches its
// "recv" port, each with the frame time of the cycle it travelled in.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "portengines/jack/jack_library.h"

namespace korvel::sim {

class JackClient {
 public:
  // With more than one output, the ports are "send", "send 1", "send 2", ...
  // Physical outputs stand for hardware, as the ALSA bridge's ports do.
  explicit JackClient(const std::string& name = "korvel-test", std::size_t outputs = 1, bool physical = false);
  ~JackClient();
  JackClient(const JackClient&) = delete;
  JackClient& operator=(const JackClient&) = delete;

  bool ok() const { return client_ != nullptr; }
  std::string sendPort(std::size_t output = 0) const { return fullName_ + ":" + sendPortName(output); }
  static std::string sendPortName(std::size_t output);
  std::string recvPort() const { return fullName_ + ":recv"; }
  // jack_connect between any two ports by their full names.
  bool connect(const std::string& source, const std::string& destination);

  // Written out in the next cycle, in order, several per cycle.
  void send(std::vector<std::uint8_t> message, std::size_t output = 0);

  struct Event {
    std::vector<std::uint8_t> bytes;
    std::uint32_t cycle;  // the frame time at which that cycle began
    std::size_t output = 0;
  };
  std::vector<Event> received();
  std::vector<Event> sent();
  void clear();
  // Waits (real time, bounded) until `count` messages have arrived.
  bool waitForReceived(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Waits until everything queued has been written out.
  bool waitForSent(std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  static int process(std::uint32_t frames, void* arg);

  jack::JackLibrary& jack_;
  jack::Client* client_ = nullptr;
  std::vector<jack::Port*> send_;
  jack::Port* recv_ = nullptr;
  std::string fullName_;
  std::mutex lock_;
  std::deque<std::pair<std::vector<std::uint8_t>, std::size_t>> queue_;
  std::vector<Event> sent_;
  std::vector<Event> received_;
};

}  // namespace korvel::sim
