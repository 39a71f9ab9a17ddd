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

void SleepCoarse(uint64_t us) {
  timespec left{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// nanosleep wakes late, not early; the margin covers the timer slack of a normal thread.
uint64_t SpinMarginMicros() {
  return 100;
}

}  // namespace fwsim::host
