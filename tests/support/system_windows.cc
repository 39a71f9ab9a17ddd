// The system part of the test support on Windows (and under Wine): children by
// CreateProcessW with the wide command line quoted as the C run time splits it and their
// output in temporary files, file times, the null device and this process's environment.
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <map>

#include "tests/support/child_process.h"
#include "tests/support/environment.h"
#include "tests/support/test_files.h"

namespace fwu::testing {

namespace {

// RunChild joins the arguments into one quoted command line, builds an environment block, and
// starts the child with NUL as input and two CaptureFile handles as output. Once the child has
// ended, the same handles read the output back, and the temporary files vanish when they close.
// UTF-8 arguments and variables are widened first, while paths are used in their wide form. The
// write-time functions below convert between 100 ns units since 1601 and nanoseconds since 1970.
constexpr int64_t kFrom1601To1970 = 116444736000000000;  // in 100 ns units

std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  // The first call measures and the second fills. The empty text is handled above because the
  // conversion fails on a length of 0.
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// Quotes one argument so that CommandLineToArgvW and the C run time give it back as is.
std::wstring Quote(const std::wstring& arg) {
  // An empty argument must be quoted too, or it would vanish between the spaces of the command
  // line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote. There, n of them become 2n + 1, the last one
    // escaping the quote, so one backslash and a quote turn into three and a quote. Before other
    // characters they stay as they are.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  // Trailing backslashes come before the closing quote, so they are doubled to keep it from being
  // escaped.
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

std::wstring Upper(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
  return text;
}

// This process's environment with `changes` ("NAME=value") set on top, as the block
// CreateProcessW takes: sorted by name without regard to case, each entry ending in a
// null character and the block in another.
std::wstring EnvironmentBlock(const std::vector<std::string>& changes) {
  // The map does both the sorting and the replacing: "Path=..." and "PATH=..." share one key, so a
  // change takes the place of the inherited entry. The value keeps the whole entry in its own
  // spelling.
  std::map<std::wstring, std::wstring> entries;  // by the upper-case name
  wchar_t* own = GetEnvironmentStringsW();
  // The system's block is a run of null-terminated strings ended by an empty one; the + 1 steps
  // over each terminator.
  for (const wchar_t* entry = own; *entry != L'\0'; entry += wcslen(entry) + 1) {
    const std::wstring text(entry);
    // Entries such as "=C:=C:\\" start with '='; their name runs to the second one.
    const size_t equals = text.find(L'=', 1);
    entries[Upper(text.substr(0, equals))] = text;
  }
  FreeEnvironmentStringsW(own);
  for (const std::string& change : changes) {
    const std::wstring text = Wide(change);
    entries[Upper(text.substr(0, text.find(L'=')))] = text;
  }
  std::wstring block;
  for (const auto& [name, entry] : entries) block += entry + L'\0';
  return block + L'\0';
}

// Owns one temporary file through its handle. It cannot be copied, since two owners would close
// the same handle.
class CaptureFile {
 public:
  CaptureFile() {
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    // With 0 as its number, GetTempFileNameW creates the file to reserve the name, so the open
    // below has to accept an existing file. On failure the handle stays invalid and ok() returns
    // false.
    if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"fwt", 0, name) == 0) {
      return;
    }
    // TRUE makes the handle inheritable, without which the child could not write to it.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    handle_ = CreateFileW(
        name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  }
  ~CaptureFile() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE handle() const { return handle_; }
  // The inherited handle shares its file position with this one, so the position is at the end of
  // the child's output until it is moved back. Call it once the child has ended.
  std::string ReadBack() {
    std::string text;
    SetFilePointer(handle_, 0, nullptr, FILE_BEGIN);
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(handle_, chunk, sizeof chunk, &got, nullptr) && got > 0) {
      text.append(chunk, got);
    }
    return text;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

HANDLE OpenForTimes(const std::filesystem::path& path, DWORD access) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ChildResult RunChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const ChildOptions& options) {
  // The child takes its argv[0] from the command line, so the program comes first here, although
  // CreateProcessW also gets its path separately.
  std::wstring command_line = Quote(program.wstring());
  for (const std::string& arg : args) command_line += L" " + Quote(Wide(arg));
  std::wstring environment = EnvironmentBlock(options.environment);

  ChildResult result;
  CaptureFile out;
  CaptureFile err;
  if (!out.ok() || !err.ok()) {
    result.err = "the output files could not be made";
    return result;
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out.handle();
  startup.hStdError = err.handle();
  PROCESS_INFORMATION process{};
  const std::wstring program_text = program.wstring();
  const std::wstring folder_text = options.folder.wstring();
  // CreateProcessW may write into the command line, hence the mutable data(). The TRUE lets the
  // child inherit the three standard handles, and the flag marks the environment block as wide. A
  // null folder means this process's own.
  if (!CreateProcessW(program_text.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT, environment.data(),
                      folder_text.empty() ? nullptr : folder_text.c_str(), &startup, &process)) {
    CloseHandle(in);
    result.err = "CreateProcessW failed: error " + std::to_string(GetLastError());
    return result;
  }
  // Zero stands for no limit in ChildOptions, but would make the wait return at once, so it
  // becomes INFINITE.
  const DWORD limit =
      options.timeout.count() == 0 ? INFINITE : static_cast<DWORD>(options.timeout.count());
  if (WaitForSingleObject(process.hProcess, limit) == WAIT_TIMEOUT) {
    TerminateProcess(process.hProcess, 1);
    // TerminateProcess only starts the ending; this wait makes sure the child is gone before its
    // output is read.
    WaitForSingleObject(process.hProcess, INFINITE);
    result.timed_out = true;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(in);
  // The 1 given to TerminateProcess is not reported; a timed-out child gets -1.
  result.status = result.timed_out ? -1 : static_cast<int>(code);
  result.out = out.ReadBack();
  result.err = err.ReadBack();
  return result;
}

std::filesystem::path RunningExecutable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A path that does not fit is cut and fills the whole buffer, so only a length below the size
    // is complete. The buffer doubles from 260 to 520 and so on. A failed call returns 0 and ends
    // as an empty path.
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path);
    }
    path.resize(path.size() * 2);
  }
}

unsigned long CurrentProcessId() {
  return GetCurrentProcessId();
}

int64_t WriteTimeNs(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  const int64_t units = static_cast<int64_t>((uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                                             data.ftLastWriteTime.dwLowDateTime);
  // Ten million units past the start of 1970 give 1000000000 ns, one second.
  return (units - kFrom1601To1970) * 100;
}

void SetWriteTimeNs(const std::filesystem::path& path, int64_t ns) {
  HANDLE file = OpenForTimes(path, FILE_WRITE_ATTRIBUTES);
  if (file == INVALID_HANDLE_VALUE) return;
  // File times count in steps of 100 ns, so the rest is dropped: 1234 ns is stored as 12 units and
  // reads back as 1200.
  const uint64_t units = static_cast<uint64_t>(ns / 100 + kFrom1601To1970);
  FILETIME time{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
  // The null pointers leave the creation and access times unchanged.
  SetFileTime(file, nullptr, nullptr, &time);
  CloseHandle(file);
}

// Makes nothing; the false tells the caller that it has no FIFO to work with.
bool MakeFifo(const std::filesystem::path&) {
  return false;
}

// NUL is a reserved device name that needs no folder, so the argument is ignored.
std::filesystem::path DeviceLikeFile(const std::filesystem::path&) {
  return L"NUL";
}

bool IsDevice(const std::filesystem::path& path) {
  // Access 0 is enough to ask for the type without reading or writing. A path that cannot be
  // opened counts as no device.
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool device = GetFileType(file) == FILE_TYPE_CHAR;
  CloseHandle(file);
  return device;
}

// wchar_t has 16 bits on Windows, so the UTF-16 text is passed on without conversion.
void SetEnv(const char16_t* name, const std::u16string& value) {
  SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(name),
                          reinterpret_cast<const wchar_t*>(value.c_str()));
}

// A null value removes the variable, whereas SetEnv with an empty string passes an empty value.
void UnsetEnv(const char16_t* name) {
  SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(name), nullptr);
}

}  // namespace fwu::testing
