// The serial numbers a rebuilt CIS block takes when none is configured: clock stamps
// (config/cis_rebuild.h, ClockSerialNumber) that never repeat and are in time order on the
// computer. Each is taken under the platform's machine-wide lock, later than the last stamp
// any fwupdater process issued there (Platform::IssueStamp) and than every one of this
// run's; when the clock has not moved on since, the hundredths count on.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/platform.h"

namespace fwu {

// The stamp that follows `last` (empty: none yet) at the clock reading `now`: the stamp of
// `now`, or, when that is not later than `last`, `last` one hundredth of a second on.
std::u16string NextClockStamp(const std::u16string& last, const LocalTime& now);

class SerialAllocator {
 public:
  explicit SerialAllocator(Platform& platform) : platform_(platform) {}

  // A new stamp from the local clock, later than every stamp issued before on the computer.
  // False, with the reason in `error`, when the machine-wide lock or its record cannot be
  // had: no stamp is ever issued unguarded.
  bool NextStamp(std::u16string* stamp, std::string* error);

 private:
  Platform& platform_;
  std::mutex mutex_;
  std::u16string last_;
};

}  // namespace fwu
