// The cost Korvel adds to every message it sends out of a vdVirtualMIDI
// port: the dispatch on the selected kind and the call into the library.
#include <benchmark/benchmark.h>

#include <cstring>

#include "platform/dynlib.h"
#include "portengines/port_engine.h"
#include "portengines/vd/vd_library.h"
#include "portengines/vd/vd_port_engine.h"

namespace {

std::uint64_t bytesSent = 0;
// Its address serves as both the module handle and the port handle: not null, valid for the whole
// run, and with nothing to release.
int portToken = 0;

void* KORVEL_WINAPI createPort(const char16_t*, korvel::PortReceiveCallback, void*, std::uint32_t, std::uint32_t) {
  return &portToken;
}
void KORVEL_WINAPI closePort(void*) {}
std::uint8_t KORVEL_WINAPI sendData(void*, const std::uint8_t*, std::uint32_t length) {
  bytesSent += length;
  return 1;
}
const char16_t* KORVEL_WINAPI driverVersion(std::uint16_t*, std::uint16_t*, std::uint16_t*, std::uint16_t*) {
  return u"1";
}

// A library that does nothing but count, so only Korvel's part is timed.
class CountingLibrary final : public korvel::platform::DynamicLibraries {
 public:
  korvel::platform::ModuleHandle loadSystemLibrary(const std::u16string&) override { return &portToken; }
  // The cast to void* drops the function's type, so the compiler cannot check these signatures or
  // their calling convention against the way the library code calls them. Any name not listed
  // gives null.
  void* findSymbol(korvel::platform::ModuleHandle, const char* name) override {
    if (std::strcmp(name, korvel::vd::kCreatePortEx2) == 0) return reinterpret_cast<void*>(&createPort);
    if (std::strcmp(name, korvel::vd::kClosePort) == 0) return reinterpret_cast<void*>(&closePort);
    if (std::strcmp(name, korvel::vd::kSendData) == 0) return reinterpret_cast<void*>(&sendData);
    if (std::strcmp(name, korvel::vd::kGetDriverVersion) == 0) return reinterpret_cast<void*>(&driverVersion);
    return nullptr;
  }
  korvel::platform::ModuleHandle loadLibraryAt(const std::u16string&) override { return nullptr; }
  void freeLibrary(korvel::platform::ModuleHandle) override {}
};

void BM_VdSendThroughDispatch(benchmark::State& state) {
  CountingLibrary counting;
  // Has to be in place before load(), which is to find its symbols through it. The locals are
  // destroyed in reverse order, so the counting library outlives everything set up on top of it.
  korvel::platform::ScopedFacility<korvel::platform::DynamicLibraries> scope(counting);
  korvel::vd::VdLibrary library;
  // SkipWithError does not leave the function, so the return is needed to keep the rest from
  // running on a library that is not loaded.
  if (!library.load()) {
    state.SkipWithError("library did not load");
    return;
  }
  korvel::vd::VdPortEngine engine(library);
  korvel::ScopedPortEngine selected(korvel::PortEngineKind::VdVirtualMidi, engine);
  korvel::PortHandle handle = korvel::createEnginePort(u"Bench", nullptr, nullptr, 65535);
  const std::uint8_t note[] = {0x90, 0x3C, 0x64};
  for (auto _ : state) {
    // Sends the same three bytes each time; the result is handed to DoNotOptimize so that the call
    // cannot be dropped as unused.
    benchmark::DoNotOptimize(korvel::sendEnginePort(handle, note, sizeof note));
  }
  // Closed while the engine is still selected, because the selection ends with this scope.
  korvel::closeEnginePort(handle);
  benchmark::DoNotOptimize(bytesSent);
}
BENCHMARK(BM_VdSendThroughDispatch);

}  // namespace
