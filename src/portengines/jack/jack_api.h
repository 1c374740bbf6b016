// The part of libjack's C interface Korvel uses, declared here as the call
// sites need it: the library is loaded at run time (libjack.so.0, from the
// JACK2 server or PipeWire's JACK service), so nothing links against it and
// Korvel starts without it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvel::jack {

// The .0 is part of the runtime library's soname; plain libjack.so usually comes only with
// development packages. The name is UTF-16, so a narrow call such as dlopen needs it converted.
inline constexpr char16_t kLibraryName[] = u"libjack.so.0";

// Opaque records of the library.
struct Client;
// Never defined here: the library creates these records, and Korvel only passes their pointers
// back.
struct Port;

using Frames = std::uint32_t;  // jack_nframes_t

// jack_options_t and jack_status_t are C enums: int-sized bit sets.
using Options = int;
using Status = int;
// Without this bit, opening a client may launch a JACK server when none is running.
inline constexpr Options kNoStartServer = 0x01;
// Makes a name clash fail the open; without it the server picks a variant of the name, which
// GetClientNameFn then returns.
inline constexpr Options kUseExactName = 0x02;
// Status bits combine, so test them with &: 0x05 is a failure together with a name clash.
inline constexpr Status kStatusFailure = 0x01;
// Not a failure by itself: without kUseExactName it can accompany a client opened under a changed
// name.
inline constexpr Status kStatusNameNotUnique = 0x04;

// Port flags.
inline constexpr unsigned long kPortIsInput = 0x1;
// Direction is seen from the port's own client: an output port is the source in ConnectFn, an
// input port the destination.
inline constexpr unsigned long kPortIsOutput = 0x2;
// Marks ports tied to hardware. GetPortsFn returns ports that have every flag given, so 0x6 finds
// physical outputs.
inline constexpr unsigned long kPortIsPhysical = 0x4;

// The library compares types as text, so the spelling must stay exactly this for a port to be
// registered as MIDI.
inline constexpr char kMidiType[] = "8 bit raw midi";

// jack_midi_event_t.
struct MidiEvent {
  // Frame offset within the current process cycle, not an absolute time: 0 to 255 in a cycle of
  // 256 frames. Events have to be written in ascending order of it.
  Frames time;
  std::size_t size;
  // After MidiEventGetFn this points to memory the library owns, good only for the current cycle;
  // bytes needed later must be copied.
  std::uint8_t* buffer;
};

using PortId = std::uint32_t;  // jack_port_id_t

using ProcessCallback = int (*)(Frames frames, void* arg);
using InfoShutdownCallback = void (*)(Status code, const char* reason, void* arg);
using GraphOrderCallback = int (*)(void* arg);
using PortRegistrationCallback = void (*)(PortId port, int registered, void* arg);
using PortConnectCallback = void (*)(PortId a, PortId b, int connected, void* arg);
using ClientRegistrationCallback = void (*)(const char* name, int registered, void* arg);
using XrunCallback = int (*)(void* arg);
using FramesCallback = int (*)(Frames frames, void* arg);  // buffer size, sample rate

using ClientOpenFn = Client* (*)(const char* name, Options options, Status* status, ...);
using ClientCloseFn = int (*)(Client* client);
using GetClientNameFn = char* (*)(Client* client);
using SetProcessCallbackFn = int (*)(Client* client, ProcessCallback callback, void* arg);
using OnInfoShutdownFn = void (*)(Client* client, InfoShutdownCallback callback, void* arg);
using ActivateFn = int (*)(Client* client);
using SetGraphOrderCallbackFn = int (*)(Client* client, GraphOrderCallback callback, void* arg);
using SetPortRegistrationCallbackFn = int (*)(Client* client, PortRegistrationCallback callback, void* arg);
using SetPortConnectCallbackFn = int (*)(Client* client, PortConnectCallback callback, void* arg);
using SetClientRegistrationCallbackFn = int (*)(Client* client, ClientRegistrationCallback callback, void* arg);
using PortRegisterFn = Port* (*)(Client* client, const char* name, const char* type, unsigned long flags,
                                 unsigned long bufferSize);
using PortUnregisterFn = int (*)(Client* client, Port* port);
using PortGetBufferFn = void* (*)(Port* port, Frames frames);
using PortRenameFn = int (*)(Client* client, Port* port, const char* name);
using PortByNameFn = Port* (*)(Client* client, const char* name);
using ConnectFn = int (*)(Client* client, const char* source, const char* destination);
using LastFrameTimeFn = Frames (*)(const Client* client);
using MidiGetEventCountFn = std::uint32_t (*)(void* buffer);
using MidiEventGetFn = int (*)(MidiEvent* event, void* buffer, std::uint32_t index);
using MidiClearBufferFn = void (*)(void* buffer);
using MidiEventWriteFn = int (*)(void* buffer, Frames time, const std::uint8_t* data, std::size_t size);
using GetPortsFn = const char** (*)(Client* client, const char* namePattern, const char* typePattern,
                                    unsigned long flags);
using FreeFn = void (*)(void* memory);
using PortConnectedToFn = int (*)(const Port* port, const char* otherName);
using GetFramesFn = Frames (*)(Client* client);  // jack_get_sample_rate, jack_get_buffer_size
using SetXrunCallbackFn = int (*)(Client* client, XrunCallback callback, void* arg);
using SetFramesCallbackFn = int (*)(Client* client, FramesCallback callback, void* arg);
using MessageFunction = void (*)(const char* message);
using SetMessageFunctionFn = void (*)(MessageFunction function);

}  // namespace korvel::jack
