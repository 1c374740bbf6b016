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

// The session callback that a port's network session delivers through;
// `context` is the port's netLink.
void networkReceiveCallback(void* context, std::uint32_t participant, const std::uint8_t* data, std::uint32_t length);
// One complete MIDI 1.0 message from a network participant: the same road
// as a program's, logged as network in, and sent on to the port's other
// participants but never back to this one. It runs on the network thread,
// beside the port engine's delivery thread; while the session runs, the
// port's counters take locked adds, so neither misses the other's count.
void onNetworkData(Engine& engine, Engine::Port& port, const std::uint8_t* data, std::int32_t length,
                   std::uint32_t participant);

// Hands the bytes to the port engine under the port's handleLock, if the
// port has a handle; the engine's answer is not looked at.
void sendToPort(Engine::Port& port, const std::uint8_t* data, std::uint32_t length);

// The "send" command: injects one message given as UMP words.
bool sendWords(Engine& engine, std::int32_t portId, const std::uint32_t* words, int count);

}  // namespace korvel
