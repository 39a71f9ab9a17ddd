// The POSIX module libfwsim.so: the binding's entry point. Each request for IDeviceAccess
// makes a component of its own from FWSIM_DEVICES and FWSIM_LOG; what the entry point
// guarantees when called several times, from several threads at once, is written down in
// module_instances.h.
#include "device/device_access.h"
#include "sim/module_instances.h"

extern "C" __attribute__((visibility("default"))) int32_t FwuCreateDeviceAccess(
    const fwu::Guid* interface_id, void** object) {
  if (object == nullptr) return 1;
  *object = nullptr;
  if (interface_id == nullptr) return 1;
  if (!(*interface_id == fwu::kDeviceAccessInterfaceId) &&
      !(*interface_id == fwu::kRegisterAccessInterfaceId)) {
    return 1;
  }
  *object = fwsim::ModuleObject(*interface_id);
  return *object != nullptr ? 0 : 1;
}
