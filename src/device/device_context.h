// What every component call of an update needs: the component's two interfaces and the
// handle of the open device, passed by address to every call.
#pragma once

#include <cstdint>

#include "device/device_access.h"

namespace fwu {

struct DeviceContext {
  IDeviceAccess* access = nullptr;       // never released
  IRegisterAccess* registers = nullptr;  // never released
  // 0 at start (nothing opened), the component's value after OpenDevice, -1 after
  // CloseDevice.
  int32_t handle = 0;
};

}  // namespace fwu
