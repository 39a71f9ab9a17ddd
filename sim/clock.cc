// The real clock: steady_clock, with sleeps that end close to their target. Sleeping the
// bulk and spinning the last stretch keeps the error of each sleep to microseconds, so
// CallLatencyUs adds up to what the settings say. And the pacing of calls by that latency.
#include <algorithm>
#include <chrono>

#include "sim/host.h"
#include "sim/virtual_device.h"

namespace fwsim {
namespace {

class SteadyClock final : public Clock {
 public:
  uint64_t NowMicros() override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }

  void SleepMicros(uint64_t us) override {
    const uint64_t end = NowMicros() + us;
    const uint64_t margin = host::SpinMarginMicros();
    if (us > margin) host::SleepCoarse(us - margin);
    while (NowMicros() < end) {
    }
  }
};

}  // namespace

void CallPacer::EndCall(uint64_t start_us, uint64_t latency_us) {
  const uint64_t credit = std::min(overslept_us_, latency_us);
  overslept_us_ -= credit;
  const uint64_t end_us = start_us + latency_us - credit;
  const uint64_t now = clock_.NowMicros();
  if (end_us <= now) return;
  clock_.SleepMicros(end_us - now);
  const uint64_t woke = clock_.NowMicros();
  if (woke > end_us) overslept_us_ += woke - end_us;
}

Clock& RealClock() {
  // Never destroyed: a component left alive until the process ends may still use it.
  static SteadyClock* clock = new SteadyClock;
  return *clock;
}

}  // namespace fwsim
