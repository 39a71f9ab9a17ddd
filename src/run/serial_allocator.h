// The serial numbers a rebuilt CIS block takes when none is configured: clock stamps
// (config/cis_rebuild.h, ClockSerialNumber) that never repeat and are in time order on the
// computer. Each is taken under the platform's machine-wide lock, later than the last stamp
// any fwupdater process issued there (Platform::IssueStamp) and than every one of this
// run's; when the clock has not moved on since, the hundredths count on.
//
// Recording a stamp is a write flushed to disk under that lock. The devices of one run ask
// at about the same moment, so the stamps are taken in rounds: while one round is being
// recorded, the workers that ask wait, and the first of them then takes the stamps of all
// waiting in one round, one flush for all. 32 devices at once then wait for two or three
// flushes, not for 32 in turn.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fwu {

// The stamp that follows `last` (empty: none yet) at the clock reading `now`: the stamp of
// `now`, or, when that is not later than `last`, `last` one hundredth of a second on.
std::u16string NextClockStamp(const std::u16string& last, const ClockTime& now);

// Whether `last`, 16 digits, is a stamp more than a day ahead of the clock reading `now`: a
// damaged record or one made by a clock far ahead. No stamp may follow it, for the stamps
// after it would not be times of the clock (9999123123595999 would be followed by
// 1000001010000000).
bool StampFarAhead(const std::u16string& last, const ClockTime& now);

class SerialAllocator {
 public:
  explicit SerialAllocator(Platform& platform) : platform_(platform) {}

  // A new stamp from the local clock, later than every stamp issued before on the computer.
  // False, with the reason in `error`, when the machine-wide lock or its record cannot be
  // had: no stamp is ever issued unguarded. False as well, nothing recorded, when the
  // record's stamp is far ahead of the clock (StampFarAhead).
  // Several threads may ask at once.
  bool NextStamp(std::u16string* stamp, std::string* error);

  // How many requests have not been answered yet, the one being recorded included.
  uint64_t Unanswered() const;

 private:
  struct Answer {
    bool ok = false;
    std::u16string stamp;
    std::string error;
  };

  // Takes `count` stamps in one round of the machine-wide lock, each later than `after`
  // (this run's last stamp) and than the computer's record.
  std::vector<Answer> Record(size_t count, const std::u16string& after);

  Platform& platform_;
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  bool recording_ = false;
  uint64_t asked_ = 0;  // requests numbered 1, 2, ... as they come
  uint64_t answered_up_to_ = 0;
  std::map<uint64_t, Answer> answers_;  // by request, until its thread takes it
  std::u16string last_;                 // this run's last stamp
};

}  // namespace fwu
