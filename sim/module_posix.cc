// The POSIX module libfwsim.so: the binding's entry point over one process-wide model,
// made from FWSIM_DEVICES and FWSIM_LOG on first use and kept until the process ends.
#include "device/device_access.h"
#include "sim/virtual_device.h"

namespace {

fwsim::VirtualComponent& Component() {
  static fwsim::VirtualComponent* component = fwsim::VirtualComponent::FromEnvironment().release();
  return *component;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t FwuCreateDeviceAccess(
    const fwu::Guid* interface_id, void** object) {
  if (object == nullptr) return 1;
  *object = nullptr;
  if (interface_id == nullptr) return 1;
  if (*interface_id == fwu::kDeviceAccessInterfaceId) {
    *object = Component().device();
    return 0;
  }
  if (*interface_id == fwu::kRegisterAccessInterfaceId) {
    *object = Component().registers();
    return 0;
  }
  return 1;
}
