// Environment, list separator and sleeping on Windows.
#include <windows.h>
// After windows.h, which it needs.
#include <timeapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "sim/host.h"

namespace fwsim::host {

char PathListSeparator() {
  return ';';
}

// The process environment itself, not a C run-time copy of it: the program that loads the
// server may have set the variables with SetEnvironmentVariable. Read wide, so that paths
// outside the ANSI code page come through, and handed out as UTF-8.
std::optional<std::string> GetEnv(const char* name) {
  std::wstring wide_name;
  for (const char* c = name; *c != '\0'; ++c) wide_name += static_cast<wchar_t>(*c);  // ASCII
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      break;
    }
    value.resize(n);  // n counts the terminator when the buffer was too small
  }
  int size = WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), nullptr,
                                 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), utf8.data(), size,
                      nullptr, nullptr);
  return utf8;
}

void WriteErrorLine(const std::string& line) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (error == nullptr || error == INVALID_HANDLE_VALUE || !GetConsoleMode(error, &mode)) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return;
  }
  // The console moves to the next line at CR LF.
  std::string text = line;
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
    text += "\r\n";
  }
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  }
  std::fflush(stderr);
  DWORD written = 0;
  WriteConsoleW(error, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

namespace {

// CreateWaitableTimerExW's flag for a timer that is not bound to the system timer's tick
// (Windows 10 1803 and later); older systems refuse it.
constexpr DWORD kHighResolutionTimer = 0x00000002;
// Where only a timer of the system tick is to be had: it may wake up to a tick late, so it
// sleeps that much less and waits out the rest by the clock.
constexpr uint64_t kCoarseMarginUs = 2000;

// One timer per thread, made at its first sleep and closed with the thread.
class ThreadTimer {
 public:
  ThreadTimer()
      : handle_(CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS)) {}
  ~ThreadTimer() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  ThreadTimer(const ThreadTimer&) = delete;
  ThreadTimer& operator=(const ThreadTimer&) = delete;
  HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_;
};

uint64_t SteadyNowMicros() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

void SleepUntil(uint64_t deadline_us, uint64_t now_us) {
  if (deadline_us <= now_us) return;
  static thread_local ThreadTimer timer;
  // How late this thread's timer has woken lately (the worst, forgotten slowly): the timer is set
  // that much before the deadline and the rest waited out by the clock, so a timer coarser than the
  // latency (Wine's wakes in whole milliseconds) keeps calls exact, and a fine one spins for no
  // more than its own lateness.
  static thread_local uint64_t late_us = 0;
  const uint64_t left = deadline_us - now_us;
  if (timer.handle() != nullptr && left > late_us) {
    const uint64_t wait_us = left - late_us;
    // A relative due time, in 100 ns units (negative: relative).
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(wait_us * 10);
    if (SetWaitableTimer(timer.handle(), &due, 0, nullptr, nullptr, FALSE) &&
        WaitForSingleObject(timer.handle(), INFINITE) == WAIT_OBJECT_0) {
      const uint64_t woke = SteadyNowMicros();
      const uint64_t late = woke > now_us + wait_us ? woke - (now_us + wait_us) : 0;
      // The latest lateness at once, an earlier one forgotten slowly: one wake-up that
      // came early must not make the next wait overshoot.
      late_us = std::max(late, late_us - late_us / 16);
    }
  } else if (timer.handle() == nullptr) {
    // Asks once for a 1 ms system timer, so that Sleep wakes within about a millisecond.
    static const bool kFineTimer = timeBeginPeriod(1) == TIMERR_NOERROR;
    (void)kFineTimer;
    if (left > kCoarseMarginUs) Sleep(static_cast<DWORD>((left - kCoarseMarginUs) / 1000));
  }
  while (SteadyNowMicros() < deadline_us) {
  }
}

}  // namespace fwsim::host
