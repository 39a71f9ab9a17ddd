/*
 * Does the process and file time work through the Windows API: it runs a child to its end, finds
 * the helper beside the running executable, and converts between file times and nanoseconds since
 * 1970. The two time functions share the epoch offset and the conversion of paths to UTF-16, and
 * no state is kept between calls.
 */
#include <windows.h>

#include <cstdint>

#include "sim/test_process.h"

namespace fwsim::testing {

std::string OwnFolder() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string text(path, n);
  return text.substr(0, text.find_last_of("\\/"));
}

std::string HelperPath() {
  return OwnFolder() + "\\fwsim_test_helper.exe";
}

int RunProcess(const std::string& program, const std::vector<std::string>& args) {
  // The quotes keep a path or argument with spaces in one piece, since the child gets a single
  // command line.
  std::string command = "\"" + program + "\"";
  for (const std::string& arg : args) command += " \"" + arg + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return -1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  // Both handles belong to this process once the child is made, and the exit code must be read
  // before the process handle is closed.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

unsigned long ProcessId() {
  return GetCurrentProcessId();
}

namespace {

constexpr int64_t kFrom1601To1970 = 116444736000000000;  // in 100 ns units

std::wstring Wide(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), n);
  // The count includes the terminating zero: "abc" gives 4 and is cut to 3. A failed conversion
  // gives 0 and so an empty string.
  wide.resize(static_cast<size_t>(n > 0 ? n - 1 : 0));
  return wide;
}

}  // namespace

int64_t WriteTimeNs(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  const int64_t units = static_cast<int64_t>((uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                                             data.ftLastWriteTime.dwLowDateTime);
  return (units - kFrom1601To1970) * 100;
}

void SetWriteTimeNs(const std::string& path, int64_t ns) {
  // Attribute access is enough for setting times, and full sharing lets this open succeed beside
  // others that have the file open.
  HANDLE file = CreateFileW(Wide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  // Whole 100 ns steps only: 1234567 ns becomes 12345 units and reads back as 1234500 ns.
  const uint64_t units = static_cast<uint64_t>(ns / 100 + kFrom1601To1970);
  FILETIME time{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
  SetFileTime(file, nullptr, nullptr, &time);
  CloseHandle(file);
}

}  // namespace fwsim::testing
