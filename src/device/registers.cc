#include "device/registers.h"

namespace fwu {

int32_t WriteRegister(DeviceContext& device, int32_t address, uint8_t value) {
  uint8_t byte = value;
  return device.registers->AccessRegister(&device.DeviceHandle, 0, kDirectionWrite, address, 1,
                                          &byte);
}

int32_t ReadRegister(DeviceContext& device, int32_t address, uint8_t* value) {
  return device.registers->AccessRegister(&device.DeviceHandle, 0, kDirectionRead, address, 1,
                                          value);
}

}  // namespace fwu
