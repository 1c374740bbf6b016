// A JACK server of the test's own: jackd with the dummy back end under a
// name no other test uses, so tests never meet each other's ports. While it
// lives, JACK_DEFAULT_SERVER names it for every client this process opens
// (and every child process started meanwhile).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace korvel::sim {

class JackServer {
 public:
  // Starts the server and waits until it answers; started() says whether it
  // did. Tests run it without real-time priority; a measurement may ask for
  // it, as JACK runs on a music machine.
  explicit JackServer(bool realtime = false);
  // Stops the server and puts the environment back.
  ~JackServer();
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& name() const { return name_; }

  // Ends the server at once, as a crash would.
  void kill();
  // Starts a server of the same name again.
  bool start();

  static constexpr int kSampleRate = 48000;
  static constexpr int kPeriod = 128;

 private:
  bool answers(std::chrono::milliseconds limit);

  std::string name_;
  bool realtime_;
  pid_t pid_ = -1;
  bool killed_ = false;
  std::optional<std::string> previousServer_;
  std::optional<std::string> previousReservation_;
};

}  // namespace korvel::sim
