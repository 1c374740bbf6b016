// The port engine of kind VdVirtualMidi: Korvel's ports made by another
// vendor's virtual MIDI driver through its library.
#pragma once

#include <cstdint>

#include "portengines/port_engine.h"
#include "portengines/vd/vd_library.h"

namespace korvel {

namespace vd {

// The port engine over a library.
class VdPortEngine final : public PortEngine {
 public:
  explicit VdPortEngine(VdLibrary& library) : library_(library) {}
  PortHandle create(const char16_t* name, PortReceiveCallback callback, void* context, std::uint32_t maxSysex) override;
  void close(PortHandle handle) override;
  bool send(PortHandle handle, const std::uint8_t* data, std::uint32_t length) override;

 private:
  VdLibrary& library_;
};

}  // namespace vd

// Whether the library loads from the system folder and answers.
bool loadVdVirtualMidi();
// The engine table's row: loadVdVirtualMidi, and the engine over the
// process-wide library.
bool vdProbe();
PortEngine& vdEngine();

}  // namespace korvel
