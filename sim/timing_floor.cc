// What a run of several devices at once costs on this machine before any device work: N
// threads made one after another and started together, each making one update's number of
// calls, each call paced by the model's latency (CallPacer on the real clock) and doing
// nothing else: no component, no files, no updater. Run as a process of its own and timed
// from outside, as an updater run is, its start and end included.
//
//   fwsim_timing_floor THREADS CALLS LATENCY_US
//
// Exit status 0, or 2 for a usage error.
#include <cstdint>
#include <cstdio>
#include <latch>
#include <thread>
#include <vector>

#include "sim/number.h"
#include "sim/virtual_device.h"

namespace {

// A positive number of at most `most`, as device.ini writes numbers.
bool ParseCount(const char* text, uint32_t most, uint32_t* value) {
  uint64_t parsed = 0;
  if (!fwsim::ParseNumber(text, most, &parsed) || parsed == 0) return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t threads = 0, calls = 0, latency_us = 0;
  if (argc != 4 || !ParseCount(argv[1], 1024, &threads) || !ParseCount(argv[2], 1000000, &calls) ||
      !ParseCount(argv[3], 1000000, &latency_us)) {
    std::fputs("usage: fwsim_timing_floor THREADS CALLS LATENCY_US (each a positive number)\n",
               stderr);
    return 2;
  }
  fwsim::Clock& clock = fwsim::RealClock();
  std::latch all_made(threads);
  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (uint32_t k = 0; k < threads; ++k) {
    workers.emplace_back([&] {
      fwsim::CallPacer pacer(clock);
      all_made.arrive_and_wait();
      for (uint32_t c = 0; c < calls; ++c) pacer.EndCall(clock.NowMicros(), latency_us);
    });
  }
  for (std::thread& worker : workers) worker.join();
  return 0;
}
