// The real clock: steady_clock, with sleeps to absolute deadlines (host::SleepUntil) that,
// on POSIX, use no processor time while they wait. And the pacing of calls by that latency: a sleep
// that wakes late is made up by the calls after it, so CallLatencyUs adds up to what the
// settings say although every wake-up comes some tens of microseconds after its deadline.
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
    const uint64_t now = NowMicros();
    host::SleepUntil(now + us, now);
  }

  void SleepUntilMicros(uint64_t deadline_us) override {
    const uint64_t now = NowMicros();
    if (deadline_us > now) host::SleepUntil(deadline_us, now);
  }
};

}  // namespace

void CallPacer::EndCall(uint64_t start_us, uint64_t latency_us) {
  const uint64_t credit = std::min(overslept_us_, latency_us);
  overslept_us_ -= credit;
  const uint64_t end_us = start_us + latency_us - credit;
  if (end_us <= clock_.NowMicros()) return;
  clock_.SleepUntilMicros(end_us);
  const uint64_t woke = clock_.NowMicros();
  if (woke > end_us) overslept_us_ += woke - end_us;
}

Clock& RealClock() {
  // Never destroyed: a component left alive until the process ends may still use it.
  static SteadyClock* clock = new SteadyClock;
  return *clock;
}

}  // namespace fwsim
