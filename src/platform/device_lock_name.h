// The name of the lock that keeps a second updater off a device: the same on every platform
// and for every process, from the device's path alone.
#pragma once

#include <string>
#include <string_view>

namespace fwu {

// "fwupdater-device-" followed by 16 hexadecimal digits of a 64-bit FNV-1a hash of the
// path's bytes, so that any path gives a short name that fits a file name and a kernel
// object name.
std::string DeviceLockName(std::string_view device_path);

}  // namespace fwu
