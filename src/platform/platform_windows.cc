// The Windows platform (Win32, the operators' build). Console text goes through the CRT's
// stdout stream in text mode ("\n" becomes CR LF). Wide text goes straight to a real
// console with WriteConsoleW; when standard output is redirected it is written as UTF-8
// through the same stream, so narrow and wide text keep their order either way.
//
// Files are reached only through the wide calls, with every path made full and put in the
// extended-length form first (FilePath), so that a path of any length and in any script
// works: nothing here is bound to MAX_PATH or to the ANSI code page. The INI profile lookup
// is ours (ini_profile.h) over the file read whole, for the same reason: the system's
// lookup stops at MAX_PATH and then silently gives every default. Ours gives what the
// system's gives for every file the two can both read (ini_profile_test runs its table
// through both).
#include "platform/windows_headers.h"
//
#include <fcntl.h>
#include <io.h>
#include <rpc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/append_record.h"
#include "platform/console.h"
#include "platform/console_control_windows.h"
#include "platform/device_lock_name.h"
#include "platform/ini_profile.h"
#include "platform/path_split.h"
#include "platform/platform.h"
#include "platform/record_within.h"
#include "platform/stamp_record.h"
#include "platform/text.h"

namespace fwu {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Win32 wide text is UTF-16");

// A NUL-terminated copy for the Win32 calls.
std::wstring Wide(std::u16string_view text) {
  return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

std::u16string FromWide(const wchar_t* text, size_t length) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

// `path` as the wide file calls take it at any length: full (relative to the current
// folder, "." and ".." resolved, as the system resolves them) and in the extended-length
// form. A path the system cannot make full is passed on as given.
// The system clock through `read` (GetLocalTime for the local time, GetSystemTime for UTC).
ClockTime ReadClock(void(WINAPI* read)(LPSYSTEMTIME)) {
  SYSTEMTIME now;
  read(&now);
  return ClockTime{now.wYear,   now.wMonth,  now.wDay,         now.wHour,
                   now.wMinute, now.wSecond, now.wMilliseconds};
}

// ANSI code page text as UTF-16.
std::wstring WideFromAnsi(std::string_view text) {
  if (text.empty()) return {};
  const int units =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(units > 0 ? units : 0), L'\0');
  if (units > 0) {
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
  }
  return wide;
}

std::wstring FilePath(std::u16string_view path) {
  const std::wstring given = Wide(path);
  std::vector<wchar_t> full(MAX_PATH);
  for (;;) {
    DWORD n =
        GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return given;
    if (n < full.size()) return Wide(ExtendedLengthPath(FromWide(full.data(), n)));
    full.resize(n);  // n counts the terminator when the buffer was too small
  }
}

// Opens an existing regular file for reading, sharing it with readers and writers. An
// invalid handle otherwise (without FILE_FLAG_BACKUP_SEMANTICS a folder does not open).
HANDLE OpenExistingFile(std::u16string_view path) {
  HANDLE file =
      CreateFileW(FilePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE && GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

// True when `system_path` (as FilePath gives it) names a named pipe: "\\.\pipe\..." in
// either prefix form, in any case.
bool IsPipePath(const std::wstring& system_path) {
  if (system_path.size() < 9) return false;
  if (system_path.compare(0, 2, L"\\\\") != 0 ||
      (system_path[2] != L'.' && system_path[2] != L'?') || system_path[3] != L'\\') {
    return false;
  }
  std::wstring word = system_path.substr(4, 5);
  for (wchar_t& c : word) c = static_cast<wchar_t>(std::towlower(c));
  return word == L"pipe\\";
}

// Whether a failed CreateFileW of `system_path` means a pipe that no process reads now: no
// server has it open (the name is not found) or every instance is taken.
bool NoPipeReader(const std::wstring& system_path, DWORD error) {
  return error == ERROR_PIPE_BUSY || (IsPipePath(system_path) && (error == ERROR_FILE_NOT_FOUND ||
                                                                  error == ERROR_PATH_NOT_FOUND));
}

// The whole file at `path`; false when it cannot be opened or read.
bool ReadWholeFile(std::u16string_view path, std::string& contents) {
  HANDLE file = OpenExistingFile(path);
  if (file == INVALID_HANDLE_VALUE) return false;
  contents.clear();
  char chunk[1 << 16];
  bool ok = true;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    contents.append(chunk, got);
  }
  CloseHandle(file);
  return ok;
}

// What a sharing violation means to an operator, who sees a file as merely open elsewhere
// (an editor, a spreadsheet, another station's program); the system's own text names no
// cause. Empty for every other code.
std::u16string SharingViolationText(DWORD code) {
  if (code != ERROR_SHARING_VIOLATION) return {};
  return u"another program has the file open (a sharing violation); close it there";
}

// The system's text for an error code, without its closing line break.
std::u16string SystemMessage(DWORD code) {
  if (const std::u16string sharing = SharingViolationText(code); !sharing.empty()) return sharing;
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string message = n != 0 ? FromWide(text, n) : std::u16string();
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == u'\n' || message.back() == u'\r' ||
                              message.back() == u' ' || message.back() == u'.')) {
    message.pop_back();
  }
  if (message.empty()) message = u"error " + Widen(std::to_string(code));
  return message;
}

std::optional<std::wstring> EnvironmentValue(const wchar_t* name) {
  std::vector<wchar_t> buffer(256);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    buffer.resize(n);  // n counts the terminator when the buffer was too small
  }
}

class WindowsFile : public ReadableFile {
 public:
  explicit WindowsFile(HANDLE file) : file_(file) {}
  ~WindowsFile() override { CloseHandle(file_); }
  WindowsFile(const WindowsFile&) = delete;
  WindowsFile& operator=(const WindowsFile&) = delete;

  uint64_t Size() override {
    LARGE_INTEGER size;
    return GetFileSizeEx(file_, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
  }
  bool Seek(uint64_t offset) override {
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(file_, distance, nullptr, FILE_BEGIN) != 0;
  }
  size_t Read(void* buffer, size_t length) override {
    char* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < length) {
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(length - done, 1u << 20));
      DWORD got = 0;
      if (!ReadFile(file_, out + done, chunk, &got, nullptr) || got == 0) break;
      done += got;
    }
    return done;
  }

 private:
  HANDLE file_;
};

// The system's text for a Win32 error code, UTF-8, without its closing period and line end.
std::string SystemReason(DWORD code) {
  if (const std::u16string sharing = SharingViolationText(code); !sharing.empty()) {
    return Utf8FromUtf16(sharing);
  }
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason;
  if (n != 0 && text != nullptr) {
    reason = Utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(text), n));
    LocalFree(text);
  }
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  return reason.empty() ? "error " + std::to_string(code) : reason;
}

// True when the two handles name one file: the same volume serial number and file index.
bool SameFile(HANDLE one, HANDLE other) {
  BY_HANDLE_FILE_INFORMATION a;
  BY_HANDLE_FILE_INFORMATION b;
  return GetFileInformationByHandle(one, &a) && GetFileInformationByHandle(other, &b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// The identity of the file `file` is, as FileIdentity and AppendFile::Identity give it:
// its volume serial number and file index; nullopt for what is not a disk file.
std::optional<std::string> HandleIdentity(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info)) {
    return std::nullopt;
  }
  return Format("%08lx:%08lx%08lx", static_cast<unsigned long>(info.dwVolumeSerialNumber),
                static_cast<unsigned long>(info.nFileIndexHigh),
                static_cast<unsigned long>(info.nFileIndexLow));
}

// The production log's file: the append rule of append_record.h over a handle opened with
// FILE_APPEND_DATA and without FILE_WRITE_DATA, so that every write lands whole at the end.
class WindowsAppendFile : public AppendFile, private AppendTarget {
 public:
  WindowsAppendFile(HANDLE file, std::wstring system_path, bool readable)
      : file_(file),
        system_path_(std::move(system_path)),
        readable_(readable),
        disk_(GetFileType(file) == FILE_TYPE_DISK) {}
  ~WindowsAppendFile() override { CloseHandle(file_); }
  WindowsAppendFile(const WindowsAppendFile&) = delete;
  WindowsAppendFile& operator=(const WindowsAppendFile&) = delete;

  bool Append(std::string_view bytes, std::string* error) override {
    // Our other processes wait while this one looks at the end, writes and perhaps cuts back,
    // so that a cut never takes another's record: a lock on one byte far past any end of the
    // file, where no one reads or writes. Where the lock cannot be had it goes unlocked.
    OVERLAPPED far_byte = {};
    far_byte.Offset = 0xFFFFFFFEu;
    far_byte.OffsetHigh = 0x7FFFFFFFu;
    const bool locked =
        disk_ && readable_ && LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &far_byte);
    const bool written = AppendRecord(*this, bytes, &line_open_, error);
    if (locked) UnlockFileEx(file_, 0, 1, 0, &far_byte);
    return written;
  }

  std::optional<std::string> Identity() override { return HandleIdentity(file_); }

 private:
  std::optional<uint64_t> Length() override {
    LARGE_INTEGER size;
    if (!disk_ || !GetFileSizeEx(file_, &size)) return std::nullopt;
    return static_cast<uint64_t>(size.QuadPart);
  }
  std::optional<char> ByteAt(uint64_t offset) override {
    if (!readable_) return std::nullopt;
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    char byte;
    DWORD got = 0;
    if (!ReadFile(file_, &byte, 1, &got, &at) || got != 1) return std::nullopt;
    return byte;
  }
  bool Write(std::string_view bytes, std::string* error) override {
    DWORD written = 0;
    if (!WriteFile(file_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      *error = SystemReason(GetLastError());
      return false;
    }
    if (written == bytes.size()) return true;
    *error = SystemReason(ERROR_DISK_FULL);  // a short write sets no code of its own
    return false;
  }
  bool Flush(std::string* error) override {
    if (FlushFileBuffers(file_) || !disk_) return true;
    *error = SystemReason(GetLastError());
    return false;
  }
  // The append handle cannot set the end of the file; a second handle, checked to be the
  // same file, does.
  bool Truncate(uint64_t length) override {
    HANDLE writer = CreateFileW(system_path_.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writer == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(length);
    const bool cut = SameFile(file_, writer) &&
                     SetFilePointerEx(writer, end, nullptr, FILE_BEGIN) && SetEndOfFile(writer) &&
                     FlushFileBuffers(writer);
    CloseHandle(writer);
    return cut;
  }

  HANDLE file_;
  std::wstring system_path_;
  bool readable_;  // opened with FILE_READ_DATA as well, to look at the last byte
  bool disk_;
  bool line_open_ = false;  // a failed append may have left a part of a line at the end
};

// How long IssueStamp waits for the stamp lock: far longer than any holder keeps it (a read,
// a write and a flush of one line).
constexpr DWORD kStampLockWaitMs = 10000;

// The names of the shared locks this process holds.
class HeldNames {
 public:
  // False when `name` is held already.
  bool Take(const std::wstring& name) {
    std::lock_guard<std::mutex> guard(mutex_);
    return names_.insert(name).second;
  }
  void Drop(const std::wstring& name) {
    std::lock_guard<std::mutex> guard(mutex_);
    names_.erase(name);
  }

 private:
  std::mutex mutex_;
  std::set<std::wstring> names_;
};

HeldNames& HeldInThisProcess() {
  static HeldNames held;
  return held;
}

// A named mutex that every account may open and take (a null DACL): an updater run by
// another user or as a service must be kept off the device, not refused the lock. Null, with
// the system's code in `error`, when it cannot be created or opened.
HANDLE CreateSharedMutex(const std::wstring& name, DWORD* error) {
  SECURITY_DESCRIPTOR descriptor;
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
  if (InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
      SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE)) {
    attributes.lpSecurityDescriptor = &descriptor;
  }
  HANDLE mutex = CreateMutexW(&attributes, FALSE, name.c_str());
  if (mutex == nullptr) *error = GetLastError();
  return mutex;
}

// Why a lock in the Global\ namespace cannot be had. Any account may make a mutex there,
// and ours let every account in; access is denied only by an object of that name made
// otherwise (by another program, or to keep us out). The lock is then refused rather than
// taken in Local\, where an updater of another session would not see it.
std::string SharedLockReason(DWORD code) {
  std::string reason = SystemReason(code);
  if (code == ERROR_ACCESS_DENIED) {
    reason += " (an object of that name exists that this account may not open)";
  }
  return reason;
}

// `text` in capitals, as the file system compares names.
std::wstring Upper(const std::wstring& text) {
  std::wstring upper(text.size(), L'\0');
  if (text.empty() ||
      LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, text.data(), static_cast<int>(text.size()),
                   upper.data(), static_cast<int>(upper.size())) != static_cast<int>(text.size())) {
    return text;
  }
  return upper;
}

// What names the device at `device_path` (ANSI text, as the component reports it) whatever
// its spelling: the volume serial number and file index of what is there; else the final
// path of its handle in capitals; else, when nothing is there, the full path in capitals
// without its final separators.
std::string DeviceIdentity(std::string_view device_path) {
  const std::wstring wide = WideFromAnsi(device_path);
  const std::wstring system_path = FilePath(FromWide(wide.data(), wide.size()));
  HANDLE opened = CreateFileW(system_path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    std::string identity;
    if (GetFileInformationByHandle(opened, &info)) {
      identity = Format("volume %08lx file %08lx%08lx", info.dwVolumeSerialNumber,
                        info.nFileIndexHigh, info.nFileIndexLow);
    } else {
      std::vector<wchar_t> final_path(32768);
      const DWORD n = GetFinalPathNameByHandleW(
          opened, final_path.data(), static_cast<DWORD>(final_path.size()), FILE_NAME_NORMALIZED);
      if (n > 0 && n < final_path.size()) {
        const std::wstring upper = Upper(std::wstring(final_path.data(), n));
        identity = "path " + Utf8FromUtf16(FromWide(upper.data(), upper.size()));
      }
    }
    CloseHandle(opened);
    if (!identity.empty()) return identity;
  }
  std::wstring full = Upper(system_path);
  while (full.size() > 1 && (full.back() == L'\\' || full.back() == L'/') &&
         full[full.size() - 2] != L':') {
    full.pop_back();
  }
  return "path " + Utf8FromUtf16(FromWide(full.data(), full.size()));
}

class WindowsDeviceLock : public DeviceLock {
 public:
  WindowsDeviceLock(HANDLE mutex, std::wstring name) : mutex_(mutex), name_(std::move(name)) {}
  ~WindowsDeviceLock() override {
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
    HeldInThisProcess().Drop(name_);
  }
  WindowsDeviceLock(const WindowsDeviceLock&) = delete;
  WindowsDeviceLock& operator=(const WindowsDeviceLock&) = delete;

 private:
  HANDLE mutex_;
  std::wstring name_;
};

// ---- Interruptions ----
// The console control handler runs on a thread of its own: it notes the event and prints
// the hold notice once. For a closing console (which ends the process when the handler
// returns, or about 5 s after the event at the latest) it notes that the process is
// closing, so that updates in flight end at once and are recorded, and waits until the run
// is done (the mode back to kEndProcess) or the process ends.
std::atomic<int> g_interrupt_mode{static_cast<int>(InterruptMode::kEndProcess)};
std::atomic<bool> g_interrupted{false};
std::atomic<bool> g_closing{false};
std::atomic<bool> g_hold_notice_printed{false};
HANDLE g_run_done = nullptr;  // manual-reset event, set while the mode is kEndProcess
bool g_control_handler_installed = false;

}  // namespace

BOOL WINAPI NoteConsoleControl(DWORD event) {
  const int mode = g_interrupt_mode.load();
  if (mode == static_cast<int>(InterruptMode::kEndProcess)) return FALSE;  // the default
  const bool closing =
      event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  if (closing) g_closing = true;
  g_interrupted = true;
  if (mode == static_cast<int>(InterruptMode::kHold) && !g_hold_notice_printed.exchange(true)) {
    DWORD written = 0;
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    // On a console the line is blanked first, so that the notice is not glued onto a
    // progress line.
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(error, &info) && info.dwSize.X > 1) {
      std::string blank(static_cast<size_t>(info.dwSize.X - 1), ' ');
      blank.front() = '\r';
      blank += '\r';
      WriteFile(error, blank.data(), static_cast<DWORD>(blank.size()), &written, nullptr);
    }
    WriteFile(error, kHoldNotice, sizeof kHoldNotice - 1, &written, nullptr);
  }
  if (closing) WaitForSingleObject(g_run_done, 30000);
  return TRUE;
}

namespace {

// ---- Commands of the line ----

// This process's environment block with `added` put in place of the variables of those
// names (compared without case, as Windows does), for CREATE_UNICODE_ENVIRONMENT.
std::wstring CommandEnvironment(
    const std::vector<std::pair<std::u16string, std::u16string>>& added) {
  std::vector<std::wstring> names;
  std::wstring block;
  for (const auto& [name, value] : added) {
    names.push_back(Wide(name) + L"=");
    block += names.back() + Wide(value);
    block += L'\0';
  }
  if (wchar_t* current = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = current; *entry != L'\0'; entry += wcslen(entry) + 1) {
      const std::wstring text(entry);
      bool replaced = false;
      for (const std::wstring& name : names) {
        replaced = replaced ||
                   (text.size() >= name.size() &&
                    CompareStringOrdinal(text.data(), static_cast<int>(name.size()), name.data(),
                                         static_cast<int>(name.size()), TRUE) == CSTR_EQUAL);
      }
      if (!replaced) {
        block += text;
        block += L'\0';
      }
    }
    FreeEnvironmentStringsW(current);
  }
  block += L'\0';
  return block;
}

// An inheritable copy of one of this process's standard handles, or null.
HANDLE InheritableCopy(HANDLE handle) {
  HANDLE copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

CommandOutcome RunCommandWindows(
    std::u16string_view command_line,
    const std::vector<std::pair<std::u16string, std::u16string>>& added, uint32_t timeout_ms) {
  CommandOutcome outcome;
  std::wstring line = Wide(command_line);
  std::wstring environment = CommandEnvironment(added);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
  HANDLE output = InheritableCopy(GetStdHandle(STD_ERROR_HANDLE));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input != INVALID_HANDLE_VALUE ? input : nullptr;
  startup.hStdOutput = output;
  startup.hStdError = output;
  // In a job of its own, so that what it starts ends with it when it runs too long.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  PROCESS_INFORMATION process{};
  const BOOL created =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP,
                     environment.data(), nullptr, &startup, &process);
  const DWORD create_error = GetLastError();
  if (startup.hStdInput != nullptr) CloseHandle(startup.hStdInput);
  if (output != nullptr) CloseHandle(output);
  if (!created) {
    if (job != nullptr) CloseHandle(job);
    outcome.error = SystemReason(create_error);
    return outcome;
  }
  if (job != nullptr) AssignProcessToJobObject(job, process.hProcess);
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  outcome.started = true;
  if (WaitForSingleObject(process.hProcess, timeout_ms) != WAIT_OBJECT_0) {
    if (job == nullptr || !TerminateJobObject(job, 1)) TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, 5000);
    outcome.timed_out = true;
  } else {
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    outcome.exit_code = static_cast<int>(code);
  }
  CloseHandle(process.hProcess);
  if (job != nullptr) CloseHandle(job);
  return outcome;
}

class WindowsPlatform : public Platform {
 public:
  WindowsPlatform() {
    // No "insert a disk" message boxes from a console program run by scripts.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  }

  bool InitializeApplication() override {
    int fd = _fileno(stdout);
    if (fd >= 0) _setmode(fd, _O_TEXT);
    return true;
  }

  void Trace(std::u16string_view text) override {
    std::wstring line = Wide(text);
    OutputDebugStringW(line.c_str());
    std::optional<std::wstring> path = EnvironmentValue(L"FWUPDATER_TRACE");
    if (!path || path->empty()) return;
    if (skipped_trace_path_ && *skipped_trace_path_ == *path) return;
    // Opening a pipe never waits: without a free server instance it fails at once.
    const std::wstring system_path = FilePath(FromWide(path->data(), path->size()));
    HANDLE file =
        CreateFileW(system_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (NoPipeReader(system_path, GetLastError())) {
        // Traces to it stop for the rest of the process, said once on standard error.
        skipped_trace_path_ = *path;
        SystemConsole().WriteError("fwupdater: trace file " +
                                       Utf8FromUtf16(FromWide(path->data(), path->size())) +
                                       " skipped: no process is reading it\n",
                                   0);
      }
      return;
    }
    std::string bytes = Utf8FromUtf16(text) + "\n";
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
  }

  ExecutableLocation ExecutableFolder() override {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
      DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (n == 0) return {};
      if (n < buffer.size()) {
        return SplitWindowsPath(FromWide(buffer.data(), n));
      }
      buffer.resize(buffer.size() * 2);  // the name was cut
    }
  }

  bool PathExists(std::u16string_view path) override {
    return GetFileAttributesW(FilePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  std::unique_ptr<ReadableFile> OpenForRead(std::u16string_view path) override {
    HANDLE file = OpenExistingFile(path);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<WindowsFile>(file);
  }

  std::u16string FullPath(std::u16string_view path) override {
    const std::wstring given = Wide(path);
    std::vector<wchar_t> full(MAX_PATH);
    for (;;) {
      const DWORD n =
          GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
      if (n == 0) return std::u16string(path);
      if (n < full.size()) return FromWide(full.data(), n);
      full.resize(n);  // n counts the terminator when the buffer was too small
    }
  }

  std::u16string ReadProblem(std::u16string_view path) override {
    const std::wstring system_path = FilePath(path);
    const DWORD attributes = GetFileAttributesW(system_path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return u"it is a folder";
    }
    HANDLE file = CreateFileW(system_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return SystemMessage(GetLastError());
    const bool disk_file = GetFileType(file) == FILE_TYPE_DISK;
    CloseHandle(file);
    return disk_file ? std::u16string() : std::u16string(u"it is not a regular file");
  }

  size_t GetProfileString(std::u16string_view path, std::u16string_view section,
                          std::u16string_view key, std::u16string_view default_text,
                          char16_t* buffer, size_t capacity) override {
    std::optional<std::u16string> value;
    std::string contents;
    if (ReadWholeFile(path, contents)) value = FindProfileValue(contents, section, key);
    return CopyProfileResult(value, default_text, buffer, capacity);
  }

  std::string ToAnsiCodePage(std::u16string_view text) override {
    if (text.empty()) return {};
    std::wstring wide = Wide(text);
    int length = static_cast<int>(wide.size());
    int needed = WideCharToMultiByte(CP_ACP, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    std::string out(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), length, out.data(), needed, nullptr, nullptr);
    return out;
  }

  std::optional<std::u16string> GetEnvironment(std::u16string_view name) override {
    std::optional<std::wstring> value = EnvironmentValue(Wide(name).c_str());
    if (!value) return std::nullopt;
    return FromWide(value->data(), value->size());
  }

  ClockTime Now() override { return ReadClock(GetLocalTime); }

  Uuid NewUuid() override {
    UUID system_uuid;
    UuidCreate(&system_uuid);
    Uuid uuid;
    uuid.data1 = system_uuid.Data1;
    uuid.data2 = system_uuid.Data2;
    uuid.data3 = system_uuid.Data3;
    for (int i = 0; i < 8; ++i) uuid.data4[i] = system_uuid.Data4[i];
    return uuid;
  }

  void SleepMs(uint32_t milliseconds) override { Sleep(milliseconds); }

  void WaitForKey() override {
    std::fflush(stdout);
    // With standard output redirected (`> run.txt`) and the keys still coming from the
    // console, the prompt shows on the console as well (pause's own goes into the file):
    // otherwise the program waits with nothing on the screen and looks hung.
    HANDLE console = INVALID_HANDLE_VALUE;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode;
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const bool output_is_console =
        output != nullptr && output != INVALID_HANDLE_VALUE && GetConsoleMode(output, &mode);
    if (!output_is_console && input != nullptr && input != INVALID_HANDLE_VALUE &&
        GetConsoleMode(input, &mode)) {
      console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    DWORD written = 0;
    if (console != INVALID_HANDLE_VALUE) {
      static constexpr wchar_t kPrompt[] = L"Press any key to continue . . . ";
      WriteConsoleW(console, kPrompt, static_cast<DWORD>(std::size(kPrompt) - 1), &written,
                    nullptr);
    }
    std::system("pause");
    if (console != INVALID_HANDLE_VALUE) {
      WriteConsoleW(console, L"\r\n", 2, &written, nullptr);
      CloseHandle(console);
    }
  }

  std::unique_ptr<AppendFile> OpenForAppend(std::u16string_view path, std::string* error) override {
    // Opening a pipe never waits: without a free server instance it fails at once.
    // Read access as well, to see whether the log's last line has its end; without it where
    // that is refused (a pipe whose server only reads, a file that may only be written).
    // FILE_SHARE_DELETE: the log may be moved away or deleted while it is open (rotation);
    // the next record then goes to a new file of its name (see Identity).
    const std::wstring system_path = FilePath(path);
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    bool readable = true;
    HANDLE file = CreateFileW(system_path.c_str(), FILE_APPEND_DATA | FILE_READ_DATA, kShare,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
      readable = false;
      file = CreateFileW(system_path.c_str(), FILE_APPEND_DATA, kShare, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      *error = NoPipeReader(system_path, code) ? "no process is reading it" : SystemReason(code);
      return nullptr;
    }
    // A device (NUL, CON, COM1 ...) is no log: a serial port's writes may wait for ever.
    const DWORD type = GetFileType(file);
    if (type != FILE_TYPE_DISK && type != FILE_TYPE_PIPE) {
      CloseHandle(file);
      *error = "it is not a regular file";
      return nullptr;
    }
    return std::make_unique<WindowsAppendFile>(file, system_path, readable);
  }

  ClockTime UtcNow() override { return ReadClock(GetSystemTime); }

  // The performance counter, to the millisecond: GetTickCount64 moves in steps of the
  // timer's tick (about 15.6 ms), too coarse for a duration or a progress line.
  uint64_t MonotonicMs() override {
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0 ||
        !QueryPerformanceCounter(&counter)) {
      return GetTickCount64();
    }
    const uint64_t ticks = static_cast<uint64_t>(counter.QuadPart);
    const uint64_t per_second = static_cast<uint64_t>(frequency.QuadPart);
    return ticks / per_second * 1000 + ticks % per_second * 1000 / per_second;
  }

  std::string DeviceKey(std::string_view device_path) override {
    return DeviceIdentity(device_path);
  }

  std::unique_ptr<DeviceLock> LockDevice(std::string_view device_path,
                                         std::string* error) override {
    const std::wstring name =
        L"Global\\" + Wide(Utf16FromUtf8(DeviceLockName(DeviceIdentity(device_path))));
    // A second take in this process (another worker of one run) is refused as another
    // process's would be: a mutex alone would let the thread that holds it take it again.
    if (!HeldInThisProcess().Take(name)) {
      error->clear();
      return nullptr;
    }
    DWORD code = 0;
    HANDLE mutex = CreateSharedMutex(name, &code);
    if (mutex == nullptr) {
      HeldInThisProcess().Drop(name);
      *error = Utf8FromUtf16(FromWide(name.data(), name.size())) + ": " + SharedLockReason(code);
      return nullptr;
    }
    // A mutex belongs to a thread: the one that takes it here releases it in the destructor.
    const DWORD taken = WaitForSingleObject(mutex, 0);
    if (taken != WAIT_OBJECT_0 && taken != WAIT_ABANDONED) {
      CloseHandle(mutex);
      HeldInThisProcess().Drop(name);
      error->clear();
      return nullptr;
    }
    return std::make_unique<WindowsDeviceLock>(mutex, name);
  }

  void SetInterruptMode(InterruptMode mode) override {
    if (g_run_done == nullptr) g_run_done = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    g_interrupt_mode = static_cast<int>(mode);
    if (mode == InterruptMode::kEndProcess) {
      SetEvent(g_run_done);
    } else {
      ResetEvent(g_run_done);
    }
    if (mode != InterruptMode::kEndProcess && !g_control_handler_installed) {
      g_control_handler_installed = SetConsoleCtrlHandler(NoteConsoleControl, TRUE) != 0;
    }
  }

  bool Interrupted() override { return g_interrupted; }
  bool Closing() override { return g_closing; }

  CommandOutcome RunCommand(
      std::u16string_view command_line,
      const std::vector<std::pair<std::u16string, std::u16string>>& environment,
      uint32_t timeout_ms) override {
    return RunCommandWindows(command_line, environment, timeout_ms);
  }

  bool IssueStamp(const StampRule& next, std::string* issued, std::string* error) override {
    if (std::optional<std::wstring> configured = EnvironmentValue(L"FWUPDATER_STAMP_FILE");
        configured && !configured->empty()) {
      return IssueLineStamp(*configured, next, issued, error);
    }
    const std::wstring name = L"Global\\fwupdater-serial-stamp";
    DWORD code = 0;
    HANDLE mutex = CreateSharedMutex(name, &code);
    if (mutex == nullptr) {
      *error = "the serial stamp lock cannot be had: Global\\fwupdater-serial-stamp: " +
               SharedLockReason(code);
      return false;
    }
    const DWORD taken = WaitForSingleObject(mutex, kStampLockWaitMs);
    if (taken != WAIT_OBJECT_0 && taken != WAIT_ABANDONED) {
      const DWORD reason = GetLastError();
      CloseHandle(mutex);
      *error =
          "the serial stamp lock cannot be had: Global\\fwupdater-serial-stamp: " +
          (taken == WAIT_TIMEOUT ? std::string("another process has held it for more than 10 s")
                                 : SystemReason(reason));
      return false;
    }
    const bool done = IssueStampLocked(next, issued, error);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return done;
  }

  bool OwnsConsoleWindow() override {
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2) == 1;
  }

  std::string HostName() override {
    wchar_t name[256];
    DWORD length = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &length)) return {};
    return Utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(name), length));
  }

  std::optional<std::string> FileIdentity(std::u16string_view path) override {
    // A pipe would be connected to (taking a server's instance), so it is never opened.
    const std::wstring system_path = FilePath(path);
    if (IsPipePath(system_path)) return std::nullopt;
    // No access asked: only the file's attributes are read. Folders need backup semantics.
    HANDLE file =
        CreateFileW(system_path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<std::string> identity = HandleIdentity(file);
    CloseHandle(file);
    return identity;
  }

  bool RemoveFile(std::u16string_view path) override {
    return DeleteFileW(FilePath(path).c_str()) != 0;
  }

 private:
  // IssueStamp with FWUPDATER_STAMP_FILE set: a record that the computers of a line share
  // on a file server, under a byte-range lock on the whole file (LockFileEx, which SMB
  // servers honour across computers; a named mutex is one computer's). The lock is the
  // handle's, so the threads of this process exclude each other too. The stamp is read,
  // written back in place and flushed before the lock is let go. The file's calls run on a
  // thread of their own, given up on after 10 s: a server that does not answer does not
  // hold the update longer.
  static bool IssueLineStamp(const std::wstring& path, const StampRule& next, std::string* issued,
                             std::string* error) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStampLockWaitMs);
    struct File {
      HANDLE handle = INVALID_HANDLE_VALUE;
      bool locked = false;
    };
    auto file = std::make_shared<File>();
    const std::string name = Narrow(path);
    RecordCalls calls;
    calls.open_and_read = [path, name, deadline, file](std::string* last, std::string* reason) {
      const std::wstring system_path = FilePath(FromWide(path.data(), path.size()));
      for (;;) {
        file->handle = CreateFileW(system_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        // Another program that has the file open without sharing it lets go of it soon.
        if (file->handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION ||
            std::chrono::steady_clock::now() >= deadline) {
          break;
        }
        Sleep(10);
      }
      if (file->handle == INVALID_HANDLE_VALUE) {
        *reason =
            "the serial stamp lock cannot be had: " + name + ": " + SystemReason(GetLastError());
        return false;
      }
      if (GetFileType(file->handle) != FILE_TYPE_DISK) {
        *reason = "the serial stamp lock cannot be had: " + name + ": not a regular file";
        return false;
      }
      if (const DWORD code = LockWholeFileUntil(file->handle, deadline); code != ERROR_SUCCESS) {
        *reason =
            "the serial stamp lock cannot be had: " + name + ": " +
            (code == WAIT_TIMEOUT ? std::string("another process has held it for more than 10 s")
                                  : SystemReason(code));
        return false;
      }
      file->locked = true;
      return ReadLockedRecord(file->handle, name, last, reason);
    };
    calls.write = [name, file](const std::string& stamp, std::string* reason) {
      return WriteLockedRecord(file->handle, name, stamp, reason);
    };
    calls.close = [file] {
      OVERLAPPED whole = {};
      if (file->locked) UnlockFileEx(file->handle, 0, MAXDWORD, MAXDWORD, &whole);
      if (file->handle != INVALID_HANDLE_VALUE) CloseHandle(file->handle);
    };
    // A little past the lock's own limit, so that a lock given up on tells why.
    return IssueSharedStamp(std::move(calls), deadline + std::chrono::milliseconds(500), next, name,
                            issued, error);
  }

  // Takes a byte-range lock on the whole of `file` (from offset 0, as far as a file goes),
  // polling until `deadline`: ERROR_SUCCESS once taken, WAIT_TIMEOUT when another holder
  // kept it all that time, else the reason.
  static DWORD LockWholeFileUntil(HANDLE file, std::chrono::steady_clock::time_point deadline) {
    for (int tries = 0;; ++tries) {
      OVERLAPPED whole = {};
      if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                     MAXDWORD, &whole)) {
        return ERROR_SUCCESS;
      }
      const DWORD code = GetLastError();
      if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) return code;
      if (std::chrono::steady_clock::now() >= deadline) return WAIT_TIMEOUT;
      // Often at first, for a holder keeps it for one write; then gently, as every try may
      // be a call to a file server.
      Sleep(tries < 50 ? 1 : 10);
    }
  }

  // The last stamp in the locked record `file`, its first line (either line end: the
  // computers of a line write their own).
  static bool ReadLockedRecord(HANDLE file, const std::string& name, std::string* last,
                               std::string* error) {
    std::string contents;
    char chunk[256];
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
        *error =
            "the last serial stamp cannot be read: " + name + ": " + SystemReason(GetLastError());
        return false;
      }
      if (got == 0 || contents.size() > 4096) break;
      contents.append(chunk, got);
    }
    *last = contents.substr(0, contents.find_first_of("\r\n"));
    return true;
  }

  // Writes `stamp` over the locked record `file` in place and flushes it, so a crash leaves
  // the old stamp or the new one.
  static bool WriteLockedRecord(HANDLE file, const std::string& name, const std::string& stamp,
                                std::string* error) {
    const std::string line = stamp + "\r\n";
    DWORD written = 0;
    const bool recorded =
        SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0 &&
        WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
        written == line.size() && SetEndOfFile(file) && FlushFileBuffers(file);
    if (!recorded) {
      const DWORD code = GetLastError();
      *error = "the serial stamp cannot be recorded: " + name + ": " +
               SystemReason(code == ERROR_SUCCESS ? ERROR_DISK_FULL : code);
      return false;
    }
    return true;
  }

  // IssueStamp's work once the machine-wide mutex is held: the last stamp from the record
  // file, the next one written to a file beside it and moved over it.
  static bool IssueStampLocked(const StampRule& next, std::string* issued, std::string* error) {
    std::optional<std::wstring> data = EnvironmentValue(L"ProgramData");
    if (!data || data->empty()) {
      *error = "the serial stamp cannot be recorded: ProgramData is not set";
      return false;
    }
    const std::wstring folder = *data + L"\\fwupdater";
    if (!CreateDirectoryW(FilePath(FromWide(folder.data(), folder.size())).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      *error = "the serial stamp cannot be recorded: " + Narrow(folder) + ": " +
               SystemReason(GetLastError());
      return false;
    }
    const std::wstring path = folder + L"\\last-serial.txt";
    const std::u16string path16 = FromWide(path.data(), path.size());
    std::string contents;
    if (GetFileAttributesW(FilePath(path16).c_str()) != INVALID_FILE_ATTRIBUTES &&
        !ReadWholeFile(path16, contents)) {
      *error = "the last serial stamp cannot be read: " + Narrow(path) + ": " +
               SystemReason(GetLastError());
      return false;
    }
    const std::string last = contents.substr(0, contents.find_first_of("\r\n"));
    std::string stamp;
    if (!ApplyStampRule(next, Narrow(path), last, &stamp, error)) return false;
    const std::string line = stamp + "\r\n";
    const std::wstring system_path = FilePath(path16);
    const std::wstring fresh = system_path + L".new";
    HANDLE file = CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    bool recorded =
        file != INVALID_HANDLE_VALUE &&
        WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
        written == line.size() && FlushFileBuffers(file);
    DWORD code = recorded ? ERROR_SUCCESS : GetLastError();
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (recorded) {
      recorded = MoveFileExW(fresh.c_str(), system_path.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
      if (!recorded) code = GetLastError();
    }
    if (!recorded) {
      DeleteFileW(fresh.c_str());
      *error = "the serial stamp cannot be recorded: " + Narrow(path) + ": " +
               SystemReason(code == ERROR_SUCCESS ? ERROR_DISK_FULL : code);
      return false;
    }
    *issued = stamp;
    return true;
  }

  static std::string Narrow(const std::wstring& text) {
    return Utf8FromUtf16(FromWide(text.data(), text.size()));
  }

  std::optional<std::wstring> skipped_trace_path_;  // FWUPDATER_TRACE as given, once skipped
};

}  // namespace

Platform& SystemPlatform() {
  static WindowsPlatform platform;
  return platform;
}

}  // namespace fwu
