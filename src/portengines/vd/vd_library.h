// The vdVirtualMIDI driver library: another vendor's library, installed with
// its own virtual MIDI driver and loaded from the system folder when present.
// Korvel keeps the module and four entry points; the library's port pointer
// is the port handle, and the core's callback and context go to it as they
// are.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/dynlib.h"
#include "portengines/port_engine.h"

namespace korvel::vd {

inline constexpr char16_t kLibraryName[] = u"vdVirtualMIDI64.dll";

// The entry points as their call sites use them, Windows API functions.
using CreatePortEx2Fn = void*(KORVEL_WINAPI*)(const char16_t* name, PortReceiveCallback callback, void* context,
                                              std::uint32_t maxSysex, std::uint32_t flags);
using ClosePortFn = void(KORVEL_WINAPI*)(void* port);
// The result is read as one byte: a one-byte boolean and a 32-bit BOOL of 0
// or 1 both come back right that way.
using SendDataFn = std::uint8_t(KORVEL_WINAPI*)(void* port, const std::uint8_t* bytes, std::uint32_t length);
using GetDriverVersionFn = const char16_t*(KORVEL_WINAPI*)(std::uint16_t* major, std::uint16_t* minor,
                                                           std::uint16_t* release, std::uint16_t* build);

inline constexpr char kCreatePortEx2[] = "virtualMIDICreatePortEx2";
inline constexpr char kClosePort[] = "virtualMIDIClosePort";
inline constexpr char kSendData[] = "virtualMIDISendData";
inline constexpr char kGetDriverVersion[] = "virtualMIDIGetDriverVersion";

// A create is asked with the four lowest flag bits; when the library answers
// last error 56, the same request without bits 2 and 3 is tried once.
inline constexpr std::uint32_t kCreateFlags = 15;
inline constexpr std::uint32_t kCreateFlagsFallback = 3;
inline constexpr std::uint32_t kErrorRetryWithFewerFlags = 56;

class VdLibrary {
 public:
  VdLibrary() = default;
  // Frees the module when this object loaded it.
  ~VdLibrary();
  VdLibrary(const VdLibrary&) = delete;
  VdLibrary& operator=(const VdLibrary&) = delete;

  // Loads the library and checks that it answers; true when it can be used.
  // Once loaded it stays loaded, and later calls answer true at once.
  bool load();
  bool loaded() const;

  // Null with the library's last error when the port could not be made.
  PortHandle createPort(const char16_t* name, PortReceiveCallback callback, void* context, std::uint32_t maxSysex);
  void closePort(PortHandle port);
  bool sendData(PortHandle port, const std::uint8_t* bytes, std::uint32_t length);

 private:
  // Taken by load and the destructor only. The entry points are written
  // before loaded_ is set and not changed again while the object lives, so
  // sends from any thread read them without a lock.
  std::mutex lock_;
  std::atomic<bool> loaded_{false};
  platform::ModuleHandle module_ = nullptr;
  CreatePortEx2Fn create_ = nullptr;
  ClosePortFn close_ = nullptr;
  SendDataFn send_ = nullptr;
};

// The process-wide library, loaded by loadVdVirtualMidi.
VdLibrary& vdLibrary();

}  // namespace korvel::vd
