// How the program reaches the operating system. Each facility (clock, files,
// MIDI devices, ...) is an abstract class; the real implementation lives in
// name_win.cpp or name_posix.cpp and is returned by realFacility<F>(). Tests
// put a simulation in its place with ScopedFacility, for as long as the
// object lives. The shipped programs never install anything.
#pragma once

#include <atomic>

namespace korvel::platform {

// Specialised once per facility, in the file for the platform it runs on.
template <class F>
F& realFacility();

template <class F>
inline std::atomic<F*> facilityOverride{nullptr};

template <class F>
F& facility() {
  F* f = facilityOverride<F>.load(std::memory_order_acquire);
  return f != nullptr ? *f : realFacility<F>();
}

// Installs a replacement for one facility and restores the previous one when
// it goes out of scope. Scopes nest.
template <class F>
class ScopedFacility {
 public:
  explicit ScopedFacility(F& replacement)
      : previous_(facilityOverride<F>.exchange(&replacement, std::memory_order_acq_rel)) {}
  ~ScopedFacility() { facilityOverride<F>.store(previous_, std::memory_order_release); }
  ScopedFacility(const ScopedFacility&) = delete;
  ScopedFacility& operator=(const ScopedFacility&) = delete;

 private:
  F* previous_;
};

}  // namespace korvel::platform
