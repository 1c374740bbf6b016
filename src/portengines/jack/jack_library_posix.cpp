/*
 * Loads libjack at run time and fills the table of entry points the engine calls through. A load
 * resolves the required symbols first, then the optional ones, and publishes success last. A
 * failed load leaves `loaded_` false, so a later probe starts again from the beginning.
 */
#include "portengines/jack/jack_library.h"

namespace korvel::jack {

namespace {

// Fn is deduced from the member passed in, so the cast follows its declared type. A missing symbol
// sets `out` to null.
template <class Fn>
bool find(platform::DynamicLibraries& libraries, platform::ModuleHandle module, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(libraries.findSymbol(module, name));
  return out != nullptr;
}

void quiet(const char*) {}

}  // namespace

bool JackLibrary::load() {
  std::lock_guard guard(lock_);
  // Relaxed is enough under the lock. Returning here also keeps a second call from rewriting
  // pointers that other threads already read without it.
  if (loaded_.load(std::memory_order_relaxed)) return true;
  auto& libraries = platform::dynlib();
  platform::ModuleHandle module = libraries.loadSystemLibrary(kLibraryName);
  if (module == nullptr) return false;
  // The search stops at the first missing name: without jack_connect, `lastFrameTime` and those
  // after it are not looked up, while earlier members stay set. So only loaded() tells whether the
  // members may be used.
  const bool complete =
      find(libraries, module, "jack_client_open", clientOpen) &&
      find(libraries, module, "jack_client_close", clientClose) &&
      find(libraries, module, "jack_get_client_name", getClientName) &&
      find(libraries, module, "jack_set_process_callback", setProcessCallback) &&
      find(libraries, module, "jack_on_info_shutdown", onInfoShutdown) &&
      find(libraries, module, "jack_activate", activate) &&
      find(libraries, module, "jack_port_register", portRegister) &&
      find(libraries, module, "jack_port_unregister", portUnregister) &&
      find(libraries, module, "jack_port_get_buffer", portGetBuffer) &&
      find(libraries, module, "jack_port_by_name", portByName) && find(libraries, module, "jack_connect", connect) &&
      find(libraries, module, "jack_last_frame_time", lastFrameTime) &&
      find(libraries, module, "jack_midi_get_event_count", midiGetEventCount) &&
      find(libraries, module, "jack_midi_event_get", midiEventGet) &&
      find(libraries, module, "jack_midi_clear_buffer", midiClearBuffer) &&
      find(libraries, module, "jack_midi_event_write", midiEventWrite) &&
      find(libraries, module, "jack_get_ports", getPorts) && find(libraries, module, "jack_free", freeMemory) &&
      find(libraries, module, "jack_port_connected_to", portConnectedTo) &&
      find(libraries, module, "jack_get_sample_rate", getSampleRate) &&
      find(libraries, module, "jack_get_buffer_size", getBufferSize) &&
      find(libraries, module, "jack_set_xrun_callback", setXrunCallback) &&
      find(libraries, module, "jack_set_buffer_size_callback", setBufferSizeCallback) &&
      find(libraries, module, "jack_set_sample_rate_callback", setSampleRateCallback);
  if (!complete) {
    libraries.freeLibrary(module);
    return false;
  }
  // Not in every libjack (old ones, other servers' stand-ins): without the
  // first, ports are renamed by closing and making them again.
  find(libraries, module, "jack_port_rename", portRename);
  // The library prints every failed attempt to reach a server; while no
  // server runs the engine asks twice a second, and Korvel's console is for
  // its notices.
  if (find(libraries, module, "jack_set_error_function", setErrorFunction)) setErrorFunction(&quiet);
  if (find(libraries, module, "jack_set_info_function", setInfoFunction)) setInfoFunction(&quiet);
  const bool graphNews =
      find(libraries, module, "jack_set_graph_order_callback", setGraphOrderCallback) &&
      find(libraries, module, "jack_set_port_registration_callback", setPortRegistrationCallback) &&
      find(libraries, module, "jack_set_port_connect_callback", setPortConnectCallback) &&
      find(libraries, module, "jack_set_client_registration_callback", setClientRegistrationCallback);
  // The engine tests `setGraphOrderCallback` alone before it calls all four. If only
  // jack_set_port_connect_callback were missing, the first two would be set, and a null pointer
  // would be called third.
  if (!graphNews) {
    setGraphOrderCallback = nullptr;
    setPortRegistrationCallback = nullptr;
    setPortConnectCallback = nullptr;
    setClientRegistrationCallback = nullptr;
  }
  // Pairs with the acquire in loaded(). Stored any earlier, another thread could see true and
  // still read an optional member that is about to change.
  loaded_.store(true, std::memory_order_release);
  return true;
}

// The static is initialised once even when threads race to the first call, and the heap object has
// no destructor run at exit.
JackLibrary& jackLibrary() {
  static JackLibrary* library = new JackLibrary;
  return *library;
}

}  // namespace korvel::jack
