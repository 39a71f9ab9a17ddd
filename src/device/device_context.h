// The process-wide device state of a run: the component's interfaces and the handle of
// the open device, passed by address to every component call.
#pragma once

#include <cstdint>

#include "device/device_access.h"

namespace fwu {

struct DeviceContext {
  IDeviceAccess* device = nullptr;       // never released
  IRegisterAccess* registers = nullptr;  // never released
  // 0 at start (nothing opened), the component's value after OpenDevice, -1 after
  // CloseDevice.
  int32_t DeviceHandle = 0;
};

}  // namespace fwu
