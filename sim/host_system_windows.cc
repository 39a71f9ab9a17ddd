// Environment, list separator and sleeping on Windows.
#include <windows.h>
// After windows.h, which it needs.
#include <timeapi.h>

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

void SleepCoarse(uint64_t us) {
  // Asks once for a 1 ms system timer, so that Sleep wakes within about a millisecond.
  static const bool kFineTimer = timeBeginPeriod(1) == TIMERR_NOERROR;
  (void)kFineTimer;
  Sleep(static_cast<DWORD>(us / 1000));
}

// Sleep works in whole milliseconds of the system timer and may wake up to a tick late.
uint64_t SpinMarginMicros() {
  return 2000;
}

}  // namespace fwsim::host
