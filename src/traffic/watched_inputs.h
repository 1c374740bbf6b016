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

// Engine worker. True when the device is now in the requested state.
bool watchDevice(Engine& engine, std::int32_t deviceId, bool on);
void unwatchDevice(Engine& engine, const std::shared_ptr<Engine::Device>& device);

// The midiInOpen callback; the instance value is the Device pointer.
void KORVEL_WINAPI inputCallback(platform::MidiInHandle handle, std::uint32_t message, std::uintptr_t instance,
                                 std::uintptr_t param1, std::uintptr_t param2);
void onInputData(Engine& engine, Engine::Device& device, const std::uint8_t* data, std::int32_t length);

}  // namespace korvel
