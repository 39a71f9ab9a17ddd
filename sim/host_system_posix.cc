// Environment, list separator and sleeping on POSIX.
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "sim/host.h"

namespace fwsim::host {

char PathListSeparator() {
  return ':';
}

std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void WriteErrorLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void SleepUntil(uint64_t deadline_us, uint64_t /*now_us*/) {
  const timespec deadline{static_cast<time_t>(deadline_us / 1000000),
                          static_cast<long>(deadline_us % 1000000) * 1000};
  // An absolute deadline: a signal that interrupts the sleep changes nothing by when it
  // ends, so it is only asked again.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace fwsim::host
