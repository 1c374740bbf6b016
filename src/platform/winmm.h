// The system's legacy MIDI devices (WinMM): how many inputs and outputs
// there are and their names, and MIDI input with a callback and buffers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/calling_convention.h"
#include "platform/seam.h"

namespace korvel::platform {

// The layout of WinMM's MIDIHDR on x64, so the same record can be handed to
// the system as it is. The system's multimedia records are byte-packed:
// lpNext follows dwFlags at offset 28 and the whole record is 112 bytes.
// The record itself is kept on an 8-byte boundary, so lpData is aligned
// wherever a header is stored.
#pragma pack(push, 1)
struct alignas(8) MidiHeader {
  char* lpData;
  std::uint32_t dwBufferLength;
  std::uint32_t dwBytesRecorded;
  std::uintptr_t dwUser;
  std::uint32_t dwFlags;
  MidiHeader* lpNext;
  std::uintptr_t reserved;
  std::uint32_t dwOffset;
  std::uintptr_t dwReserved[8];
};
#pragma pack(pop)
static_assert(sizeof(void*) != 8 || sizeof(MidiHeader) == 112);

using MidiInHandle = void*;
// The form of a midiInOpen callback function (MidiInProc).
using MidiInCallback = void(KORVEL_WINAPI*)(MidiInHandle handle, std::uint32_t message, std::uintptr_t instance,
                                            std::uintptr_t param1, std::uintptr_t param2);

inline constexpr std::uint32_t kMimData = 0x3C3;
inline constexpr std::uint32_t kMimLongData = 0x3C4;
// An invalid or incomplete system exclusive message: the header comes back
// like MIM_LONGDATA's, with no whole message in it.
inline constexpr std::uint32_t kMimLongError = 0x3C6;
inline constexpr std::uint32_t kMhdrPrepared = 2;
inline constexpr std::uint32_t kMmSysErrNoError = 0;
inline constexpr std::uint32_t kMmSysErrError = 1;
// A header still queued with the device (MIDIERR_STILLPLAYING).
inline constexpr std::uint32_t kMidiErrStillPlaying = 65;

class MidiDevices {
 public:
  virtual ~MidiDevices() = default;
  // midiInGetNumDevs / midiInGetDevCapsW (szPname); nothing when the
  // capabilities cannot be read.
  virtual std::uint32_t inputCount() = 0;
  virtual std::optional<std::u16string> inputName(std::uint32_t index) = 0;
  // midiOutGetNumDevs / midiOutGetDevCapsW.
  virtual std::uint32_t outputCount() = 0;
  virtual std::optional<std::u16string> outputName(std::uint32_t index) = 0;

  // midiInOpen with CALLBACK_FUNCTION and the other midiIn calls; results
  // are MMRESULT values (0 = success).
  virtual std::uint32_t inOpen(MidiInHandle* handle, std::uint32_t index, MidiInCallback callback,
                               std::uintptr_t instance) = 0;
  virtual std::uint32_t inPrepareHeader(MidiInHandle handle, MidiHeader* header) = 0;
  virtual std::uint32_t inUnprepareHeader(MidiInHandle handle, MidiHeader* header) = 0;
  virtual std::uint32_t inAddBuffer(MidiInHandle handle, MidiHeader* header) = 0;
  virtual std::uint32_t inStart(MidiInHandle handle) = 0;
  virtual std::uint32_t inStop(MidiInHandle handle) = 0;
  virtual std::uint32_t inReset(MidiInHandle handle) = 0;
  virtual std::uint32_t inClose(MidiInHandle handle) = 0;
};

template <>
MidiDevices& realFacility<MidiDevices>();

inline MidiDevices& midiDevices() { return facility<MidiDevices>(); }

}  // namespace korvel::platform
