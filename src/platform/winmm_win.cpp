#include <windows.h>
#include <mmsystem.h>

#include "platform/winmm.h"

namespace korvel::platform {

namespace {

std::u16string fromWide(const wchar_t* text) {
  std::u16string out;
  for (; *text != 0; ++text) out.push_back(static_cast<char16_t>(*text));
  return out;
}

HMIDIIN in(MidiInHandle h) { return static_cast<HMIDIIN>(h); }

// MidiHeader is not yet laid out like the system's packed MIDIHDR (120
// against 112 bytes), so buffers are not handed over until it is.
constexpr std::uint32_t kNotSupported = MMSYSERR_NOTSUPPORTED;

class WindowsMidiDevices final : public MidiDevices {
 public:
  std::uint32_t inputCount() override { return ::midiInGetNumDevs(); }
  std::optional<std::u16string> inputName(std::uint32_t index) override {
    MIDIINCAPSW caps{};
    if (::midiInGetDevCapsW(index, &caps, sizeof caps) != MMSYSERR_NOERROR) return std::nullopt;
    caps.szPname[MAXPNAMELEN - 1] = 0;
    return fromWide(caps.szPname);
  }
  std::uint32_t outputCount() override { return ::midiOutGetNumDevs(); }
  std::optional<std::u16string> outputName(std::uint32_t index) override {
    MIDIOUTCAPSW caps{};
    if (::midiOutGetDevCapsW(index, &caps, sizeof caps) != MMSYSERR_NOERROR) return std::nullopt;
    caps.szPname[MAXPNAMELEN - 1] = 0;
    return fromWide(caps.szPname);
  }
  std::uint32_t inOpen(MidiInHandle* handle, std::uint32_t index, MidiInCallback callback,
                       std::uintptr_t instance) override {
    HMIDIIN h = nullptr;
    const MMRESULT r = ::midiInOpen(&h, index, reinterpret_cast<DWORD_PTR>(callback), instance, CALLBACK_FUNCTION);
    if (handle != nullptr) *handle = h;
    return r;
  }
  std::uint32_t inPrepareHeader(MidiInHandle, MidiHeader*) override { return kNotSupported; }
  std::uint32_t inUnprepareHeader(MidiInHandle, MidiHeader*) override { return kNotSupported; }
  std::uint32_t inAddBuffer(MidiInHandle, MidiHeader*) override { return kNotSupported; }
  std::uint32_t inStart(MidiInHandle h) override { return ::midiInStart(in(h)); }
  std::uint32_t inStop(MidiInHandle h) override { return ::midiInStop(in(h)); }
  std::uint32_t inReset(MidiInHandle h) override { return ::midiInReset(in(h)); }
  std::uint32_t inClose(MidiInHandle h) override { return ::midiInClose(in(h)); }
};

}  // namespace

template <>
MidiDevices& realFacility<MidiDevices>() {
  static WindowsMidiDevices devices;
  return devices;
}

}  // namespace korvel::platform
