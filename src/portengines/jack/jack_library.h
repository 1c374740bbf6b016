// libjack, loaded once per process through the dynamic-library seam. The
// entry points are written before `loaded` turns true and never change
// afterwards, so any thread reads them without a lock once it saw `loaded`.
// All are there once loaded, but for those marked optional.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/dynlib.h"
#include "portengines/jack/jack_api.h"

namespace korvel::jack {

struct JackLibrary {
  // True when the library is there with every entry point below. A library
  // that loaded stays loaded for the rest of the run.
  bool load();
  bool loaded() const { return loaded_.load(std::memory_order_acquire); }

  ClientOpenFn clientOpen = nullptr;
  ClientCloseFn clientClose = nullptr;
  GetClientNameFn getClientName = nullptr;
  SetProcessCallbackFn setProcessCallback = nullptr;
  OnInfoShutdownFn onInfoShutdown = nullptr;
  ActivateFn activate = nullptr;
  PortRegisterFn portRegister = nullptr;
  PortUnregisterFn portUnregister = nullptr;
  PortGetBufferFn portGetBuffer = nullptr;
  PortRenameFn portRename = nullptr;  // optional
  PortByNameFn portByName = nullptr;
  ConnectFn connect = nullptr;
  LastFrameTimeFn lastFrameTime = nullptr;
  MidiGetEventCountFn midiGetEventCount = nullptr;
  MidiEventGetFn midiEventGet = nullptr;
  MidiClearBufferFn midiClearBuffer = nullptr;
  MidiEventWriteFn midiEventWrite = nullptr;
  // The hardware inputs (the server's physical MIDI outputs) and the
  // server's facts.
  GetPortsFn getPorts = nullptr;
  FreeFn freeMemory = nullptr;
  PortConnectedToFn portConnectedTo = nullptr;
  GetFramesFn getSampleRate = nullptr;
  GetFramesFn getBufferSize = nullptr;
  SetXrunCallbackFn setXrunCallback = nullptr;
  SetFramesCallbackFn setBufferSizeCallback = nullptr;
  SetFramesCallbackFn setSampleRateCallback = nullptr;
  SetMessageFunctionFn setErrorFunction = nullptr;  // optional
  SetMessageFunctionFn setInfoFunction = nullptr;   // optional
  // Optional, all four or none: what tells the engine when the graph
  // changes and when the library's work on a change is over.
  SetGraphOrderCallbackFn setGraphOrderCallback = nullptr;
  SetPortRegistrationCallbackFn setPortRegistrationCallback = nullptr;
  SetPortConnectCallbackFn setPortConnectCallback = nullptr;
  SetClientRegistrationCallbackFn setClientRegistrationCallback = nullptr;

 private:
  std::mutex lock_;
  std::atomic<bool> loaded_{false};
};

// The process-wide library; never unloaded, since its threads may still run
// while the process ends.
JackLibrary& jackLibrary();

}  // namespace korvel::jack
