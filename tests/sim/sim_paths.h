// A roaming folder and an executable path that tests choose. The executable
// path is handed out the way GetModuleFileNameW does it, cut short when the
// caller's buffer is too small.
#pragma once

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

#include "platform/paths.h"

namespace korvel::sim {

class SimPaths final : public platform::Paths {
 public:
  std::optional<std::u16string> roamingAppData() override {
    std::lock_guard lock(mutex_);
    return roaming_;
  }
  std::uint32_t moduleFileName(char16_t* buffer, std::uint32_t units) override {
    std::lock_guard lock(mutex_);
    if (units == 0 || !executable_) return 0;
    const std::size_t copied = std::min<std::size_t>(executable_->size(), units - 1);
    std::copy_n(executable_->begin(), copied, buffer);
    buffer[copied] = u'\0';
    return executable_->size() < units ? static_cast<std::uint32_t>(executable_->size()) : units;
  }

  void setRoaming(std::optional<std::u16string> folder) {
    std::lock_guard lock(mutex_);
    roaming_ = std::move(folder);
  }
  void setExecutable(std::optional<std::u16string> path) {
    std::lock_guard lock(mutex_);
    executable_ = std::move(path);
  }

 private:
  std::mutex mutex_;
  std::optional<std::u16string> roaming_;
  std::optional<std::u16string> executable_;
};

class ScopedPaths {
 public:
  ScopedPaths() : scope_(paths) {}
  SimPaths paths;

 private:
  platform::ScopedFacility<platform::Paths> scope_;
};

}  // namespace korvel::sim
