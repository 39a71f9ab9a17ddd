/*
 * Counts the devices that ask for the hold, under a mutex, and switches the platform's mode as the
 * count leaves or returns to zero.
 */
#include "run/interrupt_hold.h"

namespace fwu {

InterruptHold::InterruptHold(Platform& platform) : platform_(platform) {
  platform_.SetInterruptMode(InterruptMode::kNote);
}

void InterruptHold::Hold() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (holds_++ == 0) platform_.SetInterruptMode(InterruptMode::kHold);
}

void InterruptHold::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A Release without a Hold changes nothing.
  if (holds_ > 0 && --holds_ == 0) platform_.SetInterruptMode(InterruptMode::kNote);
}

void InterruptHold::EndProcessOnInterrupt() {
  std::lock_guard<std::mutex> lock(mutex_);
  platform_.SetInterruptMode(InterruptMode::kEndProcess);
}

}  // namespace fwu
