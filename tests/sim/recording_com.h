// A COM facility that records which apartment each thread entered and left,
// installed for the life of the object; it creates nothing.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/com.h"
#include "platform/threads.h"

namespace korvel::sim {

// Notes the calling thread's id on each initialize and uninitialize, so a test can match entries()
// against exits() by thread; an exit carries no apartment. Initialization succeeds each time,
// while creating an instance or a GUID fails and allocation gives null. The mutex guards both
// lists, which are handed out as copies.
class RecordingCom final : public platform::Com {
 public:
  struct Entry {
    platform::Apartment apartment;
    std::uint32_t thread;
  };

  platform::HResult initialize(platform::Apartment apartment) override {
    std::lock_guard guard(mutex_);
    entries_.push_back({apartment, platform::currentThreadId()});
    return platform::kSOk;
  }
  void uninitialize() override {
    std::lock_guard guard(mutex_);
    exits_.push_back(platform::currentThreadId());
  }
  platform::HResult createInstance(const platform::Guid&, const platform::Guid&, void** out) override {
    *out = nullptr;
    return platform::kClassNotRegistered;
  }
  platform::HResult createGuid(platform::Guid*) override { return platform::kEFail; }
  void* taskMemAlloc(std::size_t) override { return nullptr; }
  void taskMemFree(void*) override {}

  std::vector<Entry> entries() {
    std::lock_guard guard(mutex_);
    return entries_;
  }
  std::vector<std::uint32_t> exits() {
    std::lock_guard guard(mutex_);
    return exits_;
  }

 private:
  std::mutex mutex_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> exits_;
  // Declared last, so the lists and the mutex exist before this object is handed over as the
  // facility and are destroyed only after the scope has ended.
  platform::ScopedFacility<platform::Com> scope_{*this};
};

}  // namespace korvel::sim
