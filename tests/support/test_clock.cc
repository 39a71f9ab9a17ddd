/*
 * Keeps a hand-driven microsecond counter that moves only through SleepMicros and Advance; each
 * method works under the one mutex, and NowMicros leaves the locking to now(), since taking the
 * non-recursive mutex twice would deadlock.
 */
#include "tests/support/test_clock.h"

namespace fwu::testing {

uint64_t TestClock::NowMicros() {
  return now();
}

void TestClock::SleepMicros(uint64_t us) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_us_ += us + oversleep_us_;
  // The requested time, without the oversleep.
  sleeps_.push_back(us);
}

void TestClock::Advance(uint64_t us) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_us_ += us;
}

uint64_t TestClock::now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_us_;
}

std::vector<uint64_t> TestClock::sleeps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sleeps_;
}

void TestClock::ClearSleeps() {
  std::lock_guard<std::mutex> lock(mutex_);
  sleeps_.clear();
}

void TestClock::set_oversleep(uint64_t us) {
  std::lock_guard<std::mutex> lock(mutex_);
  oversleep_us_ = us;
}

}  // namespace fwu::testing
