// --list: the attached devices as the component lists them, one line each on standard
// output, so that a technician who plugs a unit into a port learns that port's device path
// (for a ports file) without updating anything.
#pragma once

#include "device/device_binding.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace fwu {

// One line per present device, in list order:
//   "1 devices/p1 1234:5678 chip 0x30 fw 13.5.0.1 free"
// (number, device path, USB vendor and product ID, chip ID, the firmware version as the
// device report shows it or "-" without a valid signature, and "held" where another
// updater holds the device). 0 when the list could be read; 1, after one line on standard
// error, when there is no component or its list could not be read. Opens no device.
int ListDevices(Platform& system, Console& console, const ComponentFactory& create_component);

}  // namespace fwu
