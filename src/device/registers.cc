#include "device/registers.h"

namespace fwu {

int32_t WriteRegister(DeviceContext& context, int32_t address, uint8_t value) {
  if (CallsEnded(context) != CallsEnd::kNone) return 0;
  uint8_t byte = value;
  return NoteAnswer(context, context.registers->AccessRegister(&context.handle, 0, kDirectionWrite,
                                                               address, 1, &byte));
}

int32_t ReadRegister(DeviceContext& context, int32_t address, uint8_t* value) {
  if (CallsEnded(context) != CallsEnd::kNone) return 0;
  return NoteAnswer(context, context.registers->AccessRegister(&context.handle, 0, kDirectionRead,
                                                               address, 1, value));
}

}  // namespace fwu
