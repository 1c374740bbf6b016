// The contract between the engine core and a port engine: the component
// that makes a virtual MIDI port exist for other programs and carries its
// traffic. Exactly one engine kind serves the whole run; the core calls the
// operations below, which dispatch on the selected kind, and receives every
// message through one callback. The engines are listed once, in
// port_engine_table.h.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/calling_convention.h"

namespace korvel {

// Jack is the Linux build's engine; the Windows build has no row for it.
enum class PortEngineKind : int { None = 0, Wms = 1, PortDriver = 2, VdVirtualMidi = 3, Jack = 4 };
// One more than the largest kind: the size of tables indexed by kind.
inline constexpr int kPortEngineKindCount = 5;

// Opaque, non-null while the port exists; owned by the engine that made it.
using PortHandle = void*;

// One complete MIDI 1.0 message per call (a system exclusive message whole,
// F0 to F7), or data null with length 0: the port is gone.
// The vdVirtualMIDI library calls it directly, as a Windows callback.
using PortReceiveCallback = void(KORVEL_WINAPI*)(PortHandle handle, const std::uint8_t* data, std::uint32_t length,
                                                 void* context);

// What a failed create's Win32 code means to the user, for a port of that
// name: the texts every engine whose codes are Windows' shares. An engine
// with codes of its own describes those itself and leaves the rest to this.
std::u16string portErrorText(std::uint32_t code, std::u16string_view name);
// Another program's MIDI device has the port's name.
std::u16string nameTakenText(std::u16string_view name);

// Handed to a receive callback as `data`, with a count as `length`: that
// many messages the engine received for the port could not be read (what
// another program wrote broke off, or began with a data byte) and were
// dropped. Never a message. Only engines that read other programs' raw
// writing (JACK) report it.
inline constexpr std::uint8_t kDroppedMessages[1] = {0};

// What an engine tells of the system it serves through; empty and zero
// where there is nothing to tell (the Windows engines).
struct PortEngineFacts {
  std::u16string server;  // JACK: the server's name
  std::u16string client;  // the name Korvel goes by there
  std::uint32_t sampleRate = 0;
  std::uint32_t bufferFrames = 0;
  std::uint64_t xruns = 0;  // since Korvel joined the server it serves through now
};

// One port engine. Failures of create leave a Win32 code as the thread's
// last error (platform/last_error.h). Whatever an engine needs around a call
// (an apartment, a check of its arguments) it does itself, so the dispatch
// knows no engine.
class PortEngine {
 public:
  virtual ~PortEngine() = default;
  virtual PortHandle create(const char16_t* name, PortReceiveCallback callback, void* context,
                            std::uint32_t maxSysex) = 0;
  virtual void close(PortHandle handle) = 0;
  virtual bool send(PortHandle handle, const std::uint8_t* data, std::uint32_t length) = 0;
  virtual bool ownLoopbackExists(std::u16string_view) { return false; }
  // Gives an open port a new name, keeping what other programs connected to
  // it. False where the engine cannot: the core then closes and reopens it.
  // False with ERROR_ALREADY_EXISTS as the last error: another port of the
  // engine has one of the names the port would take; nothing changed, and
  // the core refuses the rename.
  virtual bool rename(PortHandle, const char16_t*) { return false; }
  // False while the engine cannot make ports at all and expects to again
  // (JACK between a server's end and the next one); lost ports then wait.
  virtual bool serving() { return true; }
  // Lets go of what the engine keeps open for the whole run (JACK's client)
  // when the engine stops. Ports still open go with it, delivering nothing
  // more; their close afterwards only forgets them. The next create takes it
  // up again. A server waits on a client that a process leaves open at its
  // end.
  virtual void release() {}

  // The hardware MIDI inputs an engine reaches itself, where the system has
  // no WinMM (JACK: the server's physical MIDI outputs). An empty transport
  // means the engine has none of its own: the system's inputs are listed.
  virtual std::u16string_view inputTransport() { return {}; }
  // Their names as the engine knows them; empty while it sees none.
  virtual std::vector<std::u16string> inputNames() { return {}; }
  // Hands what the input of that name sends to `callback`, one message a
  // call as for ports (never the lost report nor kDroppedMessages), until
  // unwatchInput; the watch outlasts the input's going and coming back, and
  // a time the engine does not serve. Null when it cannot watch that input
  // now.
  virtual PortHandle watchInput(const char16_t*, PortReceiveCallback, void*) { return nullptr; }
  // Once it returns, the callback is not called again for that watch.
  virtual void unwatchInput(PortHandle) {}
  // Any thread, never blocked by the engine's other calls.
  virtual PortEngineFacts facts() { return {}; }
};

// The name Korvel asks to go by where an engine names its clients (JACK):
// set by the program before the engine starts; "Korvel" until then.
void setPortEngineClientName(std::u16string name);
std::u16string portEngineClientName();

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
PortHandle createEnginePort(const char16_t* name, PortReceiveCallback callback, void* context, std::uint32_t maxSysex);
void closeEnginePort(PortHandle handle);
bool sendEnginePort(PortHandle handle, const std::uint8_t* data, std::uint32_t length);
bool ownLoopbackExists(std::u16string_view name);
bool renameEnginePort(PortHandle handle, const char16_t* name);
bool portEngineServing();
void releasePortEngine();
std::u16string_view engineInputTransport();
std::vector<std::u16string> engineInputNames();
PortHandle watchEngineInput(const char16_t* name, PortReceiveCallback callback, void* context);
void unwatchEngineInput(PortHandle handle);
PortEngineFacts portEngineFacts();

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
