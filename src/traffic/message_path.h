// The road of every MIDI message through a port: counted, rate-guarded,
// tempo-tracked, filtered, delivered, timed, logged and copied to the joined
// ports. Runs on the port engines' delivery threads, never on the worker.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "portengines/port_engine.h"
#include "traffic/monitor_log.h"

namespace korvel {

// The callback that openPort registers with the port engine; `context` is
// the port's PortLink.
void KORVEL_WINAPI receiveCallback(PortHandle handle, const std::uint8_t* data, std::uint32_t length, void* context);

// One complete MIDI 1.0 message, or length 0 (or less): the port is gone.
void onPortData(Engine& engine, Engine::Port& port, const std::uint8_t* data, std::int32_t length);

// Hands the bytes to the port engine under the port's handleLock, if the
// port has a handle; the engine's answer is not looked at.
void sendToPort(Engine::Port& port, const std::uint8_t* data, std::uint32_t length);

// The "send" command: injects one message given as UMP words.
bool sendWords(Engine& engine, std::int32_t portId, const std::uint32_t* words, int count);

}  // namespace korvel
