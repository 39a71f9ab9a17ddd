// The program's entry point, apart from the operating system's main(): main_posix.cc and
// main_windows.cc convert the arguments to UTF-16 and call FwUpdaterMain with the system's
// platform.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "device/device_binding.h"
#include "platform/platform.h"

namespace fwu {

class CUpdater;

// One run from start to end. `args[0]` is the program name. Returns the exit status: 0
// only after an update whose firmware and CIS block were both written and verified, 1 on
// every other path.
int FwUpdaterMain(Platform& platform, const std::vector<std::u16string>& args);

// How the run obtains the device access component (CreateDeviceComponent normally; tests
// hand in their own).
using ComponentFactory = std::function<DeviceComponent(Platform&)>;

// FwUpdaterMain with the component's creation handed in.
int FwUpdaterMain(Platform& platform, const std::vector<std::u16string>& args,
                  const ComponentFactory& create_component);

// The run-mode dispatch on `updater.config.read_ini_file` (read by ReadDefaultCis): copies
// the arguments into the text settings and reads the settings file the mode names. True
// when the run goes on to the device report. A wrong argument count prints nothing in
// modes 2 and 3 and "Input Parameter Error.\n" in the five-argument mode.
bool ReadRunModeSettings(CUpdater& updater, const std::vector<std::u16string>& args);

}  // namespace fwu
