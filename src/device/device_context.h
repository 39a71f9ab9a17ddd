// What every component call of an update needs: the component's two interfaces and the
// handle of the open device, passed by address to every call; and whether the device still
// answers, so that a pulled or stuck device ends its update at once instead of being asked
// again and again.
#pragma once

#include <cstdint>

#include "device/device_access.h"

namespace fwu {

// What can end the calls on a device from outside the update: the device list no longer
// has it, or the process must end its work now. Asked from the updating thread while
// others may change the answers.
class DeviceStop {
 public:
  virtual ~DeviceStop() = default;
  // True once the component no longer lists the device as present (it was pulled).
  virtual bool Removed() const = 0;
  // True once the process has seconds left (its console window is being closed).
  virtual bool Ending() const = 0;
};

// Failed component calls in a row after which an open device counts as gone. One failure
// is tolerated (a status read that keeps its preset); a device that was pulled fails every
// call.
inline constexpr int kFailedCallsWhenGone = 3;

// Why calls on the device ended before the update did.
enum class CallsEnd {
  kNone,              // the device answers
  kStoppedAnswering,  // kFailedCallsWhenGone failures in a row, or no longer listed
  kEnding,            // the process must end its work now
};

struct DeviceContext {
  IDeviceAccess* access = nullptr;       // never released
  IRegisterAccess* registers = nullptr;  // never released
  // 0 at start (nothing opened), the component's value after OpenDevice, -1 after
  // CloseDevice.
  int32_t handle = 0;
  // Failed calls in a row on the open device (handle neither 0 nor -1).
  int failures_in_row = 0;
  // Told from outside; none where nothing watches (a run of its own).
  const DeviceStop* stop = nullptr;
};

// Whether calls on the device have ended, and why. Once they have, the calls below make no
// component call and fail, so every step fails at once through its own failure path.
CallsEnd CallsEnded(const DeviceContext& context);

// A component call's `result`, noted: failures in a row are counted while the device is
// open, and a success starts the count again. Returns `result`.
int32_t NoteAnswer(DeviceContext& context, int32_t result);

}  // namespace fwu
