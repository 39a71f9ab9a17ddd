// Checks shared by the module and COM server tests, reported through GoogleTest. Test
// executables only: the benchmark links test_support.cc, never this file.
#pragma once

#include <cstdint>
#include <string>

#include "device/device_access.h"

namespace fwsim::testing {

// Through the two interfaces of a component built over the one device `folder` (logging to
// `log`): lists and opens the device, locks it, erases its flash as the updater does for
// `flash_type`, checks that flash.bin reads erased and that the log begins with the list and
// the open, then unlocks and closes. Failures are reported through GoogleTest.
void EraseThroughComponent(fwu::IDeviceAccess* device, fwu::IRegisterAccess* registers,
                           const std::string& folder, const std::string& log, uint8_t flash_type);

}  // namespace fwsim::testing
