// Watching a hardware MIDI input: its messages are counted and recorded in
// the monitor log with kind Watched, never delivered to any port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/engine.h"
#include "platform/winmm.h"

namespace korvel {

inline constexpr std::size_t INPUT_BUFFER_SIZE = 8192;

// Engine worker. True when the device is now in the requested state. For
// an input the port engine lists, the choice is kept by its key (the
// engine's name for it) in the engine's watched inputs.
bool watchDevice(Engine& engine, std::int32_t deviceId, bool on);
void unwatchDevice(Engine& engine, const std::shared_ptr<Engine::Device>& device);
// Engine worker, after a rescan: watches every present input the port
// engine lists whose key the user chose to watch.
void watchStoredInputs(Engine& engine);

// The midiInOpen callback; the instance value is the Device pointer.
void KORVEL_WINAPI inputCallback(platform::MidiInHandle handle, std::uint32_t message, std::uintptr_t instance,
                                 std::uintptr_t param1, std::uintptr_t param2);
void onInputData(Engine& engine, Engine::Device& device, const std::uint8_t* data, std::int32_t length);

}  // namespace korvel
