// The virtual device's time in a test: it moves only when something sleeps (the component
// through the clock, the updater through the sleeping fake platform), so that a ready wait
// of many pauses ends at once and no test sleeps for real. Safe to share between threads:
// the components of several workers read and sleep on one clock.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/virtual_device.h"

namespace fwu::testing {

class TestClock final : public fwsim::Clock {
 public:
  explicit TestClock(uint64_t start_us = 0) : now_us_(start_us) {}

  uint64_t NowMicros() override;
  // The component's sleep: the time moves on by `us` (and the oversleep), and the sleep is
  // recorded.
  void SleepMicros(uint64_t us) override;

  // Time that passes outside the component: another sleeper (the platform's sleep) or the
  // test itself. Not recorded as one of the component's sleeps.
  void Advance(uint64_t us);

  uint64_t now() const;
  // The component's sleeps so far, in microseconds, in order.
  std::vector<uint64_t> sleeps() const;
  void ClearSleeps();
  // How late every sleep of the component wakes from now on.
  void set_oversleep(uint64_t us);

 private:
  mutable std::mutex mutex_;
  uint64_t now_us_;
  uint64_t oversleep_us_ = 0;
  std::vector<uint64_t> sleeps_;
};

}  // namespace fwu::testing
