#include "device/device_context.h"

namespace fwu {

CallsEnd CallsEnded(const DeviceContext& context) {
  if (context.stop != nullptr && context.stop->Ending()) return CallsEnd::kEnding;
  if (context.failures_in_row >= kFailedCallsWhenGone) return CallsEnd::kStoppedAnswering;
  if (context.stop != nullptr && context.stop->Removed()) return CallsEnd::kStoppedAnswering;
  return CallsEnd::kNone;
}

int32_t NoteAnswer(DeviceContext& context, int32_t result) {
  const bool open = context.handle != 0 && context.handle != -1;
  if (result != 0) {
    context.failures_in_row = 0;
  } else if (open) {
    ++context.failures_in_row;
  }
  return result;
}

}  // namespace fwu
