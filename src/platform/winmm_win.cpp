/*
 * Passes MIDI device calls straight to WinMM, turning its fixed-size names into strings and its
 * failed name queries into nullopt. Headers and handles cross over by cast alone, which the
 * compile-time checks below make possible. The MMRESULT codes go back unchanged. mmsystem.h uses
 * types from windows.h, so that include has to come first.
 */
#include <windows.h>
#include <mmsystem.h>

#include <cstddef>

#include "platform/winmm.h"

namespace korvel::platform {

// WinMM reads and writes a MidiHeader in place through asMidiHdr, so a field at another offset
// would corrupt the lengths and flags both sides rely on.
static_assert(sizeof(MidiHeader) == sizeof(MIDIHDR), "MidiHeader must have MIDIHDR's layout");
static_assert(offsetof(MidiHeader, lpData) == offsetof(MIDIHDR, lpData));
static_assert(offsetof(MidiHeader, dwBufferLength) == offsetof(MIDIHDR, dwBufferLength));
static_assert(offsetof(MidiHeader, dwBytesRecorded) == offsetof(MIDIHDR, dwBytesRecorded));
static_assert(offsetof(MidiHeader, dwUser) == offsetof(MIDIHDR, dwUser));
static_assert(offsetof(MidiHeader, dwFlags) == offsetof(MIDIHDR, dwFlags));
static_assert(offsetof(MidiHeader, lpNext) == offsetof(MIDIHDR, lpNext));
static_assert(offsetof(MidiHeader, dwOffset) == offsetof(MIDIHDR, dwOffset));
static_assert(offsetof(MidiHeader, dwReserved) == offsetof(MIDIHDR, dwReserved));
static_assert(sizeof(MidiInHandle) == sizeof(HMIDIIN));
// Code that includes only winmm.h compares messages, flags and results with these constants, so
// they must equal the SDK's.
static_assert(kMimData == MIM_DATA && kMimLongData == MIM_LONGDATA && kMimLongError == MIM_LONGERROR &&
              kMhdrPrepared == MHDR_PREPARED && kMidiErrStillPlaying == MIDIERR_STILLPLAYING);

namespace {

MIDIHDR* asMidiHdr(MidiHeader* header) { return reinterpret_cast<MIDIHDR*>(header); }
HMIDIIN asHandle(MidiInHandle handle) { return static_cast<HMIDIIN>(handle); }

// szPname may fill its whole array without a terminator.
std::u16string fixedName(const WCHAR* name, std::size_t capacity) {
  // Stops at the first NUL or at capacity: "USB" gives 3, and a full 32-unit array gives 32
  // without reading past it.
  std::size_t n = 0;
  while (n < capacity && name[n] != 0) ++n;
  return std::u16string(reinterpret_cast<const char16_t*>(name), n);
}

class WinMidiDevices final : public MidiDevices {
 public:
  std::uint32_t inputCount() override { return ::midiInGetNumDevs(); }
  std::optional<std::u16string> inputName(std::uint32_t index) override {
    MIDIINCAPSW caps{};
    // Fails when the index is out of range, which can happen even after a good count if a device
    // is unplugged in between.
    if (::midiInGetDevCapsW(index, &caps, sizeof(caps)) != MMSYSERR_NOERROR) return std::nullopt;
    return fixedName(caps.szPname, MAXPNAMELEN);
  }
  std::uint32_t outputCount() override { return ::midiOutGetNumDevs(); }
  std::optional<std::u16string> outputName(std::uint32_t index) override {
    MIDIOUTCAPSW caps{};
    if (::midiOutGetDevCapsW(index, &caps, sizeof(caps)) != MMSYSERR_NOERROR) return std::nullopt;
    return fixedName(caps.szPname, MAXPNAMELEN);
  }

  std::uint32_t inOpen(MidiInHandle* handle, std::uint32_t index, MidiInCallback callback,
                       std::uintptr_t instance) override {
    HMIDIIN opened = nullptr;
    // CALLBACK_FUNCTION makes WinMM treat the third argument as a function address; `instance`
    // comes back as given with each message.
    const MMRESULT result = ::midiInOpen(&opened, index, reinterpret_cast<DWORD_PTR>(callback),
                                         static_cast<DWORD_PTR>(instance), CALLBACK_FUNCTION);
    if (handle != nullptr) *handle = result == MMSYSERR_NOERROR ? opened : nullptr;
    return result;
  }
  std::uint32_t inPrepareHeader(MidiInHandle handle, MidiHeader* header) override {
    return ::midiInPrepareHeader(asHandle(handle), asMidiHdr(header), sizeof(MIDIHDR));
  }
  std::uint32_t inUnprepareHeader(MidiInHandle handle, MidiHeader* header) override {
    // Gives MIDIERR_STILLPLAYING while the buffer is still queued, so inReset has to hand it back
    // first.
    return ::midiInUnprepareHeader(asHandle(handle), asMidiHdr(header), sizeof(MIDIHDR));
  }
  std::uint32_t inAddBuffer(MidiInHandle handle, MidiHeader* header) override {
    // The header must have been prepared on this handle, and it must stay at its address until
    // WinMM returns it.
    return ::midiInAddBuffer(asHandle(handle), asMidiHdr(header), sizeof(MIDIHDR));
  }
  std::uint32_t inStart(MidiInHandle handle) override { return ::midiInStart(asHandle(handle)); }
  std::uint32_t inStop(MidiInHandle handle) override { return ::midiInStop(asHandle(handle)); }
  std::uint32_t inReset(MidiInHandle handle) override { return ::midiInReset(asHandle(handle)); }
  // Closing also fails while buffers are queued: the order is inReset, inUnprepareHeader, then
  // inClose.
  std::uint32_t inClose(MidiInHandle handle) override { return ::midiInClose(asHandle(handle)); }
};

}  // namespace

template <>
MidiDevices& realFacility<MidiDevices>() {
  static WinMidiDevices devices;
  return devices;
}

}  // namespace korvel::platform
