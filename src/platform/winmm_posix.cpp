/*
 * Answers MIDI device calls on builds without WinMM as a machine with no devices would: both
 * counts are 0, every name is absent and opening fails. Since no open succeeds, no valid handle
 * can exist, so each call that takes one reports a bad handle.
 */
#include "platform/winmm.h"

namespace korvel::platform {

namespace {

// No WinMM here: no devices, and nothing can be opened.
class NoMidiDevices final : public MidiDevices {
 public:
  std::uint32_t inputCount() override { return 0; }
  std::optional<std::u16string> inputName(std::uint32_t) override { return std::nullopt; }
  std::uint32_t outputCount() override { return 0; }
  std::optional<std::u16string> outputName(std::uint32_t) override { return std::nullopt; }
  std::uint32_t inOpen(MidiInHandle* handle, std::uint32_t, MidiInCallback, std::uintptr_t) override {
    // Cleared on failure as well, so a caller never goes on with a stale handle.
    if (handle != nullptr) *handle = nullptr;
    return 2;  // MMSYSERR_BADDEVICEID
  }
  std::uint32_t inPrepareHeader(MidiInHandle, MidiHeader*) override { return 5; }  // MMSYSERR_INVALHANDLE
  std::uint32_t inUnprepareHeader(MidiInHandle, MidiHeader*) override { return 5; }
  std::uint32_t inAddBuffer(MidiInHandle, MidiHeader*) override { return 5; }
  std::uint32_t inStart(MidiInHandle) override { return 5; }
  std::uint32_t inStop(MidiInHandle) override { return 5; }
  std::uint32_t inReset(MidiInHandle) override { return 5; }
  std::uint32_t inClose(MidiInHandle) override { return 5; }
};

}  // namespace

template <>
MidiDevices& realFacility<MidiDevices>() {
  // Built on the first call and shared by later ones; it holds no state.
  static NoMidiDevices devices;
  return devices;
}

}  // namespace korvel::platform
