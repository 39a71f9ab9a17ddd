// The fake platform whose sleep moves the virtual device's clock on as well as its own, so
// that the updater's pauses are the device's time passing and no test sleeps for real. Its
// monotonic clock is the device's too, so that the time the device's calls take counts in
// the updater's waits.
#pragma once

#include <cstdint>

#include "platform/fake_platform.h"
#include "tests/support/test_clock.h"

namespace fwu::testing {

class SleepingPlatform : public FakePlatform {
 public:
  explicit SleepingPlatform(TestClock& clock) : clock_(clock) {}
  void SleepMs(uint32_t milliseconds) override {
    clock_.Advance(uint64_t{milliseconds} * 1000);
    FakePlatform::SleepMs(milliseconds);
  }
  uint64_t MonotonicMs() override { return kStartMs + clock_.now() / 1000; }

 private:
  static constexpr uint64_t kStartMs = 5000;
  TestClock& clock_;
};

}  // namespace fwu::testing
