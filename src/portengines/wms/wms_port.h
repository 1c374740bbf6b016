// One Korvel port realised as a Windows MIDI Services loopback pair: endpoint
// A carries the port's name for other programs, endpoint B is opened here as
// a bidirectional connection whose callback is the port record itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "portengines/port_engine.h"
#include "portengines/wms/wms_interfaces.h"

namespace korvel::wms {

class WPort final : public IMidiCallback {
 public:
  WPort(std::u16string portName, PortReceiveCallback receive, void* receiveContext, std::uint32_t sysexLimit);
  WPort(const WPort&) = delete;
  WPort& operator=(const WPort&) = delete;
  ~WPort() = default;

  // The record lives from create to close; nothing is counted.
  HResult KORVEL_COM_CALL QueryInterface(const Guid& iid, void** out) override;
  std::uint32_t KORVEL_COM_CALL AddRef() override { return 2; }
  std::uint32_t KORVEL_COM_CALL Release() override { return 1; }
  HResult KORVEL_COM_CALL onServiceMessages(std::uint32_t flags, const std::uint32_t* words, std::uint32_t sizeBytes,
                                            std::int64_t position, std::int64_t context) override;

  // Converts one whole UMP packet to MIDI 1.0 and hands the result to the
  // callback. Called with receiveLock held.
  void umpToMidi1(const std::uint32_t* packet);

  std::u16string name;
  std::u16string identifier;
  std::u16string loopbackKey;
  std::u16string devicePath;
  PortReceiveCallback callback;
  void* context;
  std::uint64_t maxSysex;
  std::uint32_t generation = 0;
  IMidiTransport* transport = nullptr;
  IMidiSessionTracker* sessionTracker = nullptr;
  IMidiBidirectional* connection = nullptr;
  Guid sessionId{};
  std::mutex sendLock;
  std::mutex receiveLock;
  std::vector<std::uint8_t> sysexBuffer;
  bool inSysex = false;
  bool sysexOverflow = false;
  std::atomic<bool> closing{false};
  std::atomic<bool> lostReported{false};
  // Lost reports running on the watch thread right now; close waits for
  // them, so none outlives closeWmsPort.
  std::atomic<int> reportsInProgress{0};
};

// The count of service restarts seen by the watch; a port made under an
// older count belongs to a service instance that is gone.
std::atomic<std::uint32_t>& serviceGeneration();

PortHandle createWmsPort(const char16_t* name, PortReceiveCallback callback, void* context, std::uint32_t maxSysex);
void closeWmsPort(WPort* port);
bool sendWmsPort(WPort* port, const std::uint8_t* data, std::uint32_t length);

// Moves to the next service generation and returns the open ports, as
// shared references that keep each record alive while the watch reports it
// lost. Both happen under the ports' lock, so a port being opened either is
// in the copy or sees the new generation when it joins the open ports.
std::vector<std::shared_ptr<WPort>> advanceServiceGeneration();

// The watch's lost report for one port: made at most once, never after the
// port's close has begun, and always finished before that close returns.
void reportWmsPortLost(WPort& port);

}  // namespace korvel::wms
