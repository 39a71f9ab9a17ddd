// Environment, list separator and sleeping on Windows.
#include <windows.h>
// After windows.h, which it needs.
#include <timeapi.h>

#include "sim/host.h"

namespace fwsim::host {

char PathListSeparator() {
  return ';';
}

// The process environment itself, not a C run-time copy of it: the program that loads the
// server may have set the variables with SetEnvironmentVariable.
std::optional<std::string> GetEnv(const char* name) {
  DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::string value(size, '\0');
  DWORD length = GetEnvironmentVariableA(name, value.data(), size);
  value.resize(length < size ? length : 0);
  return value;
}

void SleepCoarse(uint64_t us) {
  // Asks once for a 1 ms system timer, so that Sleep wakes within about a millisecond.
  static const bool fine_timer = timeBeginPeriod(1) == TIMERR_NOERROR;
  (void)fine_timer;
  Sleep(static_cast<DWORD>(us / 1000));
}

// Sleep works in whole milliseconds of the system timer and may wake up to a tick late.
uint64_t SpinMarginMicros() {
  return 2000;
}

}  // namespace fwsim::host
