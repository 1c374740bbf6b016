// A process list that tests choose.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/processes.h"

namespace korvel::sim {

class SimProcesses final : public platform::Processes {
 public:
  std::vector<std::u16string> imageNames() override {
    std::lock_guard lock(mutex_);
    // The list is copied while the lock is held, so a later set leaves the caller's result
    // unchanged.
    return names_;
  }
  void set(std::vector<std::u16string> names) {
    std::lock_guard lock(mutex_);
    names_ = std::move(names);
  }

 private:
  std::mutex mutex_;
  std::vector<std::u16string> names_;
};

class ScopedProcesses {
 public:
  explicit ScopedProcesses(std::vector<std::u16string> names = {}) : scope_(processes) {
    processes.set(std::move(names));
  }
  SimProcesses processes;

 private:
  // Declared after processes, so it is constructed later and destroyed first: the scope ends while
  // the list it refers to still exists.
  platform::ScopedFacility<platform::Processes> scope_;
};

}  // namespace korvel::sim
