// The contract between the engine core and a port engine: the component
// that makes a virtual MIDI port exist for other programs and carries its
// traffic. Exactly one engine kind serves the whole run; the core calls the
// five operations below, which dispatch on the selected kind, and receives
// every message through one callback.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

#include "platform/calling_convention.h"

namespace korvel {

enum class PortEngineKind : int { None = 0, Wms = 1, PortDriver = 2, VdVirtualMidi = 3 };

// Opaque, non-null while the port exists; owned by the engine that made it.
using PortHandle = void*;

// One complete MIDI 1.0 message per call (a system exclusive message whole,
// F0 to F7), or data null with length 0: the port is gone.
// The vdVirtualMIDI library calls it directly, as a Windows callback.
using PortReceiveCallback = void(KORVEL_WINAPI*)(PortHandle handle, const std::uint8_t* data, std::uint32_t length,
                                                 void* context);

// One port engine. Failures of create leave a Win32 code as the thread's
// last error (platform/last_error.h).
class PortEngine {
 public:
  virtual ~PortEngine() = default;
  virtual PortHandle create(const char16_t* name, PortReceiveCallback callback, void* context,
                            std::uint32_t maxSysex) = 0;
  virtual void close(PortHandle handle) = 0;
  virtual bool send(PortHandle handle, const std::uint8_t* data, std::uint32_t length) = 0;
  virtual bool ownLoopbackExists(std::u16string_view) { return false; }
};

// The real engine of each kind, defined in its own folder.
PortEngine& wmsPortEngine();
PortEngine& driverPortEngine();
PortEngine& vdPortEngine();

// What the engine choice asks of each engine (defined beside each engine):
// whether Windows MIDI Services' loopback transport can be used (tested once
// per process), whether the port driver is present with a supported version
// (the version stored when asked for), and whether the vdVirtualMIDI library
// loads from the system folder and answers.
bool checkWmsAvailable();
bool probePortDriver(std::uint32_t* version = nullptr);
bool loadVdVirtualMidi();

// The process-wide choice of engine. `selected` is set once a choice
// succeeded and is final for the run; `kind` is None until then.
struct PortEngineSelection {
  std::mutex lock;
  bool selected = false;
  PortEngineKind kind = PortEngineKind::None;
};
PortEngineSelection& portEngineSelection();
// Makes a stored choice visible to the dispatch; called with the selection
// lock held, right after `kind` was stored.
void publishPortEngineKind(PortEngineKind kind);

PortEngineKind currentPortEngine();
PortHandle createEnginePort(const char16_t* name, PortReceiveCallback callback, void* context,
                            std::uint32_t maxSysex);
void closeEnginePort(PortHandle handle);
bool sendEnginePort(PortHandle handle, const std::uint8_t* data, std::uint32_t length);
bool ownLoopbackExists(std::u16string_view name);

// For tests: makes `kind` the selected kind, served by `engine`, for the
// life of the object; the previous selection and engine come back after.
class ScopedPortEngine {
 public:
  ScopedPortEngine(PortEngineKind kind, PortEngine& engine);
  ~ScopedPortEngine();
  ScopedPortEngine(const ScopedPortEngine&) = delete;
  ScopedPortEngine& operator=(const ScopedPortEngine&) = delete;

 private:
  PortEngineKind kind_;
  PortEngine* previousEngine_;
  bool previousSelected_;
  PortEngineKind previousKind_;
};

}  // namespace korvel
