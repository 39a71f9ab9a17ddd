// One-byte chip register access through the component's IRegisterAccess, on the open
// device. Results are the component's: nonzero is success. Each result is noted
// (NoteAnswer); once calls on the device have ended (CallsEnded), no call is made and the
// result is 0.
#pragma once

#include <cstdint>

#include "device/device_context.h"

namespace fwu {

// Writes `value` to register `address`.
int32_t WriteRegister(DeviceContext& context, int32_t address, uint8_t value);

// Reads register `address` into *value. When the device writes nothing (a failed call),
// *value keeps what the caller preset.
int32_t ReadRegister(DeviceContext& context, int32_t address, uint8_t* value);

}  // namespace fwu
