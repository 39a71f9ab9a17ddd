// The program's entry point, apart from the operating system's main(): main_posix.cc and
// main_windows.cc convert the arguments to UTF-16 and call FwUpdaterMain with the system's
// platform and console.
#pragma once

#include <string>
#include <vector>

#include "device/device_binding.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace fwu {

// One run from start to end: parses the command line, reads the settings once, picks the
// scheduler the options name and returns its exit status (0 when every device the run was
// to update was written and verified, 2 for a command-line error, 1 otherwise). `args[0]`
// is the program name.
int FwUpdaterMain(Platform& system, Console& console, const std::vector<std::u16string>& args,
                  const ComponentFactory& create_component = CreateDeviceComponent);

}  // namespace fwu
