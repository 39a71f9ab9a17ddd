// What an interruption (Ctrl+C, a termination request) does to a run: until a device's
// erase starts it is noted and ends the run between steps, with the device released; from
// the erase to the release it is held, so that no flash is left half-written. Devices
// updated at once each ask for the hold; it ends when the last of them lets go.
#pragma once

#include <mutex>

#include "platform/platform.h"

namespace fwu {

class InterruptHold {
 public:
  // Interruptions are noted from now on (InterruptMode::kNote).
  explicit InterruptHold(Platform& platform);
  // The device being written asks for the hold; counted.
  void Hold();
  // One device that held lets go; interruptions are only noted again when none holds.
  void Release();
  // From now on an interruption ends the process (the closing key prompt).
  void EndProcessOnInterrupt();
  bool Interrupted() { return platform_.Interrupted(); }

 private:
  Platform& platform_;
  std::mutex mutex_;
  int holds_ = 0;
};

}  // namespace fwu
