/*
 * Looks up the state and process id of midisrv by opening the service manager, then the service,
 * then querying its status. Each step needs the one before it, a handle that was opened is closed
 * again, and the default result stands if a step fails.
 */
#include <windows.h>

#include "platform/services.h"

namespace korvel::platform {

namespace {

class WindowsServices final : public Services {
 public:
  ServiceProcess queryServiceProcess() override {
    ServiceProcess result;
    SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) return result;
    SC_HANDLE service = ::OpenServiceW(manager, L"midisrv", SERVICE_QUERY_STATUS);
    if (service != nullptr) {
      SERVICE_STATUS_PROCESS status{};
      static_assert(sizeof(status) == 36);
      DWORD needed = 0;
      if (::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof(status),
                                 &needed)) {
        // A service that is starting or stopping may already or still have a process id, so
        // running has to be tested by itself.
        result.running = status.dwCurrentState == SERVICE_RUNNING;
        result.processId = status.dwProcessId;
      }
      ::CloseServiceHandle(service);
    }
    ::CloseServiceHandle(manager);
    return result;
  }
};

}  // namespace

template <>
Services& realFacility<Services>() {
  static WindowsServices s;
  return s;
}

}  // namespace korvel::platform
