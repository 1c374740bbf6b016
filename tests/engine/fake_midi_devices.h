// The machine's MIDI device names as the name check sees them. A name can
// be set to vanish after a number of looks, a look being one pass over the
// inputs.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/winmm.h"

namespace korvel::sim {

// The methods that touch the lists take lock_, so a test may change them while another thread
// looks. Count and name are locked separately, so an index can be past the end by the time its
// name is asked for; that gives nullopt, the same answer as an unreadable device.
class FakeMidiDevices final : public platform::MidiDevices {
 public:
  // A missing name stands for a device whose capabilities cannot be read.
  void addInput(std::optional<std::u16string> name) { std::lock_guard g(lock_); inputs_.push_back(std::move(name)); }
  void addOutput(std::optional<std::u16string> name) { std::lock_guard g(lock_); outputs_.push_back(std::move(name)); }
  // The number is how many looks still see the name: with 2, the first two do and the third
  // removes it before it counts. A negative number counts down away from 0, so the name stays.
  void vanishAfterLooks(const std::u16string& name, int looks) { std::lock_guard g(lock_); vanish_[name] = looks; }
  int looks() { std::lock_guard g(lock_); return looks_; }

  std::uint32_t inputCount() override {
    std::lock_guard g(lock_);
    // Only the input count marks a look, so a pass that also asks for the outputs counts once.
    ++looks_;
    for (auto& [name, left] : vanish_) {
      // The old value is compared and the count then goes below 0, so a name is erased in one look
      // only and stays if it is added again later. Both lists lose every entry of exactly this
      // spelling.
      if (left-- == 0) {
        std::erase(inputs_, std::optional<std::u16string>(name));
        std::erase(outputs_, std::optional<std::u16string>(name));
      }
    }
    return static_cast<std::uint32_t>(inputs_.size());
  }
  std::optional<std::u16string> inputName(std::uint32_t index) override {
    std::lock_guard g(lock_);
    return index < inputs_.size() ? inputs_[index] : std::nullopt;
  }
  std::uint32_t outputCount() override { std::lock_guard g(lock_); return static_cast<std::uint32_t>(outputs_.size()); }
  std::optional<std::u16string> outputName(std::uint32_t index) override {
    std::lock_guard g(lock_);
    return index < outputs_.size() ? outputs_[index] : std::nullopt;
  }

  // Only names are faked. The calls that would open or run an input answer with an error and leave
  // their arguments untouched.
  std::uint32_t inOpen(platform::MidiInHandle*, std::uint32_t, platform::MidiInCallback, std::uintptr_t) override {
    return platform::kMmSysErrError;
  }
  std::uint32_t inPrepareHeader(platform::MidiInHandle, platform::MidiHeader*) override { return platform::kMmSysErrError; }
  std::uint32_t inUnprepareHeader(platform::MidiInHandle, platform::MidiHeader*) override { return platform::kMmSysErrError; }
  std::uint32_t inAddBuffer(platform::MidiInHandle, platform::MidiHeader*) override { return platform::kMmSysErrError; }
  std::uint32_t inStart(platform::MidiInHandle) override { return platform::kMmSysErrError; }
  std::uint32_t inStop(platform::MidiInHandle) override { return platform::kMmSysErrError; }
  std::uint32_t inReset(platform::MidiInHandle) override { return platform::kMmSysErrError; }
  std::uint32_t inClose(platform::MidiInHandle) override { return platform::kMmSysErrError; }

 private:
  std::mutex lock_;
  std::vector<std::optional<std::u16string>> inputs_;
  std::vector<std::optional<std::u16string>> outputs_;
  std::map<std::u16string, int> vanish_;
  int looks_ = 0;
};

}  // namespace korvel::sim
