#include <windows.h>
#include <cfgmgr32.h>

#include "platform/driverio.h"

namespace korvel::platform {

namespace {

class WindowsDeviceNodes final : public DeviceNodes {
 public:
  std::uint32_t locate(const std::u16string& deviceInstance) override {
    DEVINST node = 0;
    std::wstring instance(deviceInstance.begin(), deviceInstance.end());
    return ::CM_Locate_DevNodeW(&node, instance.data(), CM_LOCATE_DEVNODE_NORMAL);
  }
};

}  // namespace

template <>
DeviceNodes& realFacility<DeviceNodes>() {
  static WindowsDeviceNodes nodes;
  return nodes;
}

}  // namespace korvel::platform
