// A fake vdVirtualMIDI64.dll served through the library facility: the four
// entry points as plain functions, create answers chosen per call (a port
// or a last error), recorded create arguments and sends, a version call
// that can fail, missing exports, and counts of loads and frees.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "portengines/port_engine.h"

namespace korvel::sim {

class SimVdLibrary final : public platform::DynamicLibraries {
 public:
  struct CreateCall {
    std::u16string name;
    PortReceiveCallback callback;
    void* context;
    std::uint32_t maxSysex;
    std::uint32_t flags;
  };
  struct Port {
    std::u16string name;
    PortReceiveCallback callback;
    void* context;
    bool closed = false;
    std::vector<std::vector<std::uint8_t>> sent;
  };

  // Becomes the library the entry points reach, and the facility, for the
  // life of the object.
  SimVdLibrary();
  ~SimVdLibrary() override;

  // --- Set up before the load ---
  bool installed = true;
  bool versionAnswers = true;
  std::set<std::string> missingExports;
  bool sendAnswer = true;
  // Queued answers to create calls: 0 makes a port, any other value fails
  // with that last error. With the queue empty a port is made.
  void queueCreateErrors(std::initializer_list<std::uint32_t> codes);

  // --- What happened ---
  int loads() const;
  int frees() const;
  std::vector<std::u16string> loadedNames() const;
  std::vector<CreateCall> creates() const;
  Port* port(PortHandle handle);
  int closes() const;

  // Calls a port's callback as the library's thread would.
  void deliver(PortHandle handle, const std::vector<std::uint8_t>& bytes);

  platform::ModuleHandle loadSystemLibrary(const std::u16string& name) override;
  // The vdVirtualMIDI library is only ever looked for in the system folder.
  platform::ModuleHandle loadLibraryAt(const std::u16string&) override { return nullptr; }
  void* findSymbol(platform::ModuleHandle module, const char* name) override;
  void freeLibrary(platform::ModuleHandle module) override;

 private:
  static void* KORVEL_WINAPI createPortEx2(const char16_t* name, PortReceiveCallback callback, void* context,
                                           std::uint32_t maxSysex, std::uint32_t flags);
  static void KORVEL_WINAPI closePort(void* port);
  static std::uint8_t KORVEL_WINAPI sendData(void* port, const std::uint8_t* bytes, std::uint32_t length);
  static const char16_t* KORVEL_WINAPI getDriverVersion(std::uint16_t* major, std::uint16_t* minor,
                                                        std::uint16_t* release, std::uint16_t* build);

  mutable std::mutex mutex_;
  int loads_ = 0;
  int frees_ = 0;
  int closes_ = 0;
  std::vector<std::u16string> loadedNames_;
  std::deque<std::uint32_t> createErrors_;
  std::vector<CreateCall> creates_;
  std::vector<std::unique_ptr<Port>> ports_;
  int moduleToken_ = 0;
  platform::DynamicLibraries* previous_;
};

}  // namespace korvel::sim
