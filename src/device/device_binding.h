// Finding and creating the device access component (see device_access.h for the contract
// a component fulfils). The binding is the one place of the core besides src/platform
// that talks to the operating system directly: COM on Windows, dlopen on POSIX.
#pragma once

#include <functional>
#include "device/device_access.h"

#include "platform/console.h"
#include "platform/platform.h"

namespace fwu {

// The component's two interfaces. Both null when it could not be created. Never released.
struct DeviceComponent {
  IDeviceAccess* access = nullptr;
  IRegisterAccess* registers = nullptr;
};

// Creates IDeviceAccess, then IRegisterAccess. FWUPDATER_COMPONENT (read through the
// platform) names the module to take them from; unset, POSIX loads libfwsim.so beside
// the executable and Windows asks COM for the registered server. When either cannot be
// had, prints one console line
//   "Device access component not available: <reason>\n"
// on `console` and returns both null: the run then sees no device.
DeviceComponent CreateDeviceComponent(Platform& platform, Console& console);

// How a run obtains its component instances (CreateDeviceComponent normally; tests hand in
// their own). Called once for the run and once more for every worker of its own.
using ComponentFactory = std::function<DeviceComponent(Platform&, Console&)>;

}  // namespace fwu
