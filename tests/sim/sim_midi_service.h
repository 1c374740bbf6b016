// A simulated Windows MIDI service: COM objects with the service's slot
// layout (transport, configuration manager, session tracker, bidirectional
// connection), a loopback transport that understands the create and remove
// commands and keeps pairs, endpoint A showing up as a WinMM input and output
// after a delay, device nodes for present pairs, and a service process that
// can stop and come back under a new process id. Installing one replaces the
// Com, MidiDevices, DeviceNodes and Services facilities and keeps the watch
// thread from starting; tests drive a ServiceWatcher themselves.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/driverio.h"
#include "platform/seam.h"
#include "platform/services.h"
#include "platform/winmm.h"
#include "portengines/wms/wms_interfaces.h"

namespace korvel::sim {

// What an RPC call to a stopped service gives.
inline constexpr platform::HResult kServerUnavailable = static_cast<platform::HResult>(0x800706BAu);
inline constexpr platform::HResult kNotFound = static_cast<platform::HResult>(0x80070490u);
inline constexpr platform::HResult kInvalidArg = static_cast<platform::HResult>(0x80070057u);

class SimMidiService final : public platform::Com,
                             public platform::MidiDevices,
                             public platform::DeviceNodes,
                             public platform::Services {
 public:
  SimMidiService();
  ~SimMidiService() override;
  SimMidiService(const SimMidiService&) = delete;
  SimMidiService& operator=(const SimMidiService&) = delete;

  // A scripted answer to one configuration command, used before the loopback
  // transport would answer by itself.
  struct Answer {
    platform::HResult hr = platform::kSOk;
    std::optional<std::u16string> response;
  };
  void queueAnswer(const Answer& answer, int times = 1);

  // Failures on demand (success when 0).
  std::atomic<platform::HResult> transportCreateResult{0};
  std::atomic<platform::HResult> connectionActivateResult{0};
  std::atomic<platform::HResult> connectionInitializeResult{0};
  std::atomic<platform::HResult> sessionTrackerInitializeResult{0};
  // Looks at the service process that fail (pid 0, not running) before it
  // answers truly again; the process itself goes on running.
  std::atomic<int> failedQueries{0};
  // Packets each connection accepts before its sends fail; -1 for no limit.
  std::atomic<int> sendBudget{-1};
  // Runs once, on the opening thread, right after the next connection opened.
  void afterNextConnection(std::function<void()> action);
  // How long after its creation endpoint A appears as MIDI 1.0 devices.
  std::atomic<std::uint64_t> deviceDelayMs{0};

  // Loopback pairs, by key.
  void addPair(const std::u16string& key, const std::u16string& nameA, const std::u16string& uniqueIdA);
  bool hasPair(const std::u16string& key) const;
  std::size_t pairCount() const;
  // Every configuration command received, as sent (wrapped).
  std::vector<std::u16string> commands() const;
  // Keys named by remove commands, in order.
  std::vector<std::u16string> removedKeys() const;

  // Connections: open ones, the packets sent on the one for a device path,
  // and deliveries to it (false when no open connection has that path).
  std::size_t openConnections() const;
  std::vector<std::vector<std::uint32_t>> sentPackets(const std::u16string& devicePath) const;
  bool deliver(const std::u16string& devicePath, const std::vector<std::uint32_t>& words);
  // Delivers to every open connection; the number reached.
  int deliverToAll(const std::vector<std::uint32_t>& words);
  std::size_t activeSessions() const;
  // References the code holds on live simulated objects.
  int outstandingReferences() const;
  int comBalance() const { return comInits_.load(); }

  // The service process.
  void stopService();
  void startService();
  void restartService();
  std::uint32_t processId() const;

  // Com
  platform::HResult initialize(platform::Apartment) override;
  void uninitialize() override;
  platform::HResult createInstance(const platform::Guid& clsid, const platform::Guid& iid, void** out) override;
  platform::HResult createGuid(platform::Guid* out) override;
  void* taskMemAlloc(std::size_t bytes) override;
  void taskMemFree(void* block) override;
  // MidiDevices
  std::uint32_t inputCount() override;
  std::optional<std::u16string> inputName(std::uint32_t index) override;
  std::uint32_t outputCount() override;
  std::optional<std::u16string> outputName(std::uint32_t index) override;
  std::uint32_t inOpen(platform::MidiInHandle* handle, std::uint32_t, platform::MidiInCallback,
                       std::uintptr_t) override;
  std::uint32_t inPrepareHeader(platform::MidiInHandle, platform::MidiHeader*) override { return 5; }
  std::uint32_t inUnprepareHeader(platform::MidiInHandle, platform::MidiHeader*) override { return 5; }
  std::uint32_t inAddBuffer(platform::MidiInHandle, platform::MidiHeader*) override { return 5; }
  std::uint32_t inStart(platform::MidiInHandle) override { return 5; }
  std::uint32_t inStop(platform::MidiInHandle) override { return 5; }
  std::uint32_t inReset(platform::MidiInHandle) override { return 5; }
  std::uint32_t inClose(platform::MidiInHandle) override { return 5; }
  // DeviceNodes
  std::uint32_t locate(const std::u16string& deviceInstance) override;
  // Services
  platform::ServiceProcess queryServiceProcess() override;

  class Object;
  class Transport;
  class ConfigManager;
  class SessionTracker;
  class Connection;

 private:
  struct Pair {
    std::u16string nameA;
    std::u16string uniqueA;
    std::u16string uniqueB;
    std::uint64_t createdMs = 0;
  };

  friend class Transport;
  friend class ConfigManager;
  friend class SessionTracker;
  friend class Connection;

  template <class T>
  T* make();
  bool running() const;
  platform::HResult configure(const std::u16string& text, std::u16string* response);
  std::vector<std::u16string> visibleNames();

  mutable std::mutex lock_;
  // Deliveries hold it shared; shutdown and a service stop take it whole, so
  // neither returns while a delivery into the connection is still running.
  mutable std::shared_mutex deliveryLock_;
  // Taken around acquiring deliveryLock_ by both sides, so that a steady
  // stream of deliveries cannot starve a shutdown.
  mutable std::mutex deliveryGate_;
  std::shared_lock<std::shared_mutex> deliveryShared() const;
  std::unique_lock<std::shared_mutex> deliveryExclusive() const;
  std::vector<std::unique_ptr<Object>> objects_;
  std::map<std::u16string, Pair> pairs_;
  std::deque<Answer> answers_;
  std::vector<std::u16string> commands_;
  std::vector<std::u16string> removed_;
  std::vector<Connection*> connections_;
  std::map<std::array<std::uint8_t, 16>, std::u16string> sessions_;
  std::function<void()> afterConnection_;
  bool running_ = true;
  std::uint32_t pid_ = 4100;
  std::atomic<int> comInits_{0};
  bool previousWatchThread_;
  platform::ScopedFacility<platform::Com> com_;
  platform::ScopedFacility<platform::MidiDevices> devices_;
  platform::ScopedFacility<platform::DeviceNodes> nodes_;
  platform::ScopedFacility<platform::Services> services_;
};

}  // namespace korvel::sim
