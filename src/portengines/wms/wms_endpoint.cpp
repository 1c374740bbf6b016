/*
 * Opens and tears down a port's COM connection to the MIDI service. openEndpoint fills the
 * record's transport, session tracker and connection in that order; closeEndpoint lets them go in
 * reverse and skips what is null, so it also cleans up after a failed open. The loopback pair
 * itself is left to the caller.
 */
#include "portengines/wms/wms_endpoint.h"

#include <mutex>
#include <string>

#include "platform/com.h"
#include "portengines/wms/loopback_names.h"

namespace korvel::wms {

namespace {

void endSession(WPort& port) {
  if (port.sessionTracker == nullptr) return;
  port.sessionTracker->removeClientSession(&port.sessionId);
  port.sessionTracker->cleanup();
  releaseInterface(port.sessionTracker);
}

}  // namespace

HResult openEndpoint(WPort& port) {
  auto& com = platform::com();
  HResult hr = com.createInstance(kClsidMidiSrvTransport, kIidMidiTransport, reinterpret_cast<void**>(&port.transport));
  if (platform::succeeded(hr) && port.transport == nullptr) hr = platform::kEPointer;
  if (platform::failed(hr)) return hr;
  // The session is optional: no failure in this block reaches hr, and the connection is tried
  // regardless.
  if (platform::succeeded(
          port.transport->activate(kIidMidiSessionTracker, reinterpret_cast<void**>(&port.sessionTracker))) &&
      port.sessionTracker != nullptr && platform::succeeded(port.sessionTracker->initialize())) {
    if (platform::succeeded(com.createGuid(&port.sessionId))) {
      port.sessionTracker->addClientSession(&port.sessionId, std::u16string(kAppName).c_str());
    }
  }
  hr = port.transport->activate(kIidMidiBidirectional, reinterpret_cast<void**>(&port.connection));
  if (platform::succeeded(hr) && port.connection == nullptr) hr = platform::kEPointer;
  if (platform::succeeded(hr)) {
    const CreationParams params;
    std::uint32_t taskId = 0;
    // The record goes in as the callback, and its AddRef counts nothing, so it must outlive the
    // connection.
    hr = port.connection->initialize(port.devicePath.c_str(), &params, &taskId, &port, 0, &port.sessionId);
  }
  // A connection that failed to initialize is released without shutdown; closeEndpoint then finds
  // null and skips it.
  if (platform::failed(hr)) releaseInterface(port.connection);
  return hr;
}

void closeEndpoint(WPort& port) {
  IMidiBidirectional* connection = nullptr;
  {
    // A send under way finishes with the connection before it goes.
    std::lock_guard lock(port.sendLock);
    // sendWmsPort reads the pointer under the same lock, so later sends find null and return
    // false.
    connection = port.connection;
    port.connection = nullptr;
  }
  if (connection != nullptr) {
    connection->shutdown();
    connection->Release();
  }
  endSession(port);
  releaseInterface(port.transport);
}

HResult KORVEL_COM_CALL WPort::QueryInterface(const Guid& iid, void** out) {
  if (out == nullptr) return platform::kEPointer;
  if (iid == platform::kIidUnknown || iid == kIidMidiCallback) {
    *out = static_cast<IMidiCallback*>(this);
    return platform::kSOk;
  }
  *out = nullptr;
  return platform::kENoInterface;
}

}  // namespace korvel::wms
