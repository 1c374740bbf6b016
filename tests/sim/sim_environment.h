// A set of environment variables that tests choose.
#pragma once

#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/env.h"

namespace korvel::sim {

// Every access takes mutex_, so a test may change variables while other threads read them.
class SimEnvironment final : public platform::Environment {
 public:
  std::optional<std::u16string> get(std::u16string_view name) override {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::u16string(name));
    // A variable set to an empty string is still found and returned as an empty value; only an
    // unknown name gives nullopt.
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  void set(const std::u16string& name, const std::u16string& value) {
    std::lock_guard lock(mutex_);
    values_[name] = value;
  }
  void unset(const std::u16string& name) {
    std::lock_guard lock(mutex_);
    values_.erase(name);
  }

 private:
  std::mutex mutex_;
  std::map<std::u16string, std::u16string> values_;
};

// Installs a SimEnvironment holding exactly the given variables.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(std::initializer_list<std::pair<std::u16string, std::u16string>> values = {})
      : scope_(env) {
    // A name given twice keeps its last value.
    for (const auto& [k, v] : values) env.set(k, v);
  }
  // Declared before scope_, so it exists when scope_ is given it and outlives scope_ on
  // destruction.
  SimEnvironment env;

 private:
  platform::ScopedFacility<platform::Environment> scope_;
};

}  // namespace korvel::sim
