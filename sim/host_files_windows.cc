// Files, the device lock and the call log on Windows. Paths arrive as UTF-8 and reach the
// system only through the wide calls, made full and in the extended-length form (\\?\),
// so that a folder of any length and in any script works.
#include <windows.h>

#include <atomic>
#include <mutex>

#include "sim/host.h"

namespace fwsim::host {
namespace {

std::string ErrorText(const std::string& what, DWORD code) {
  return what + ": error " + std::to_string(code);
}

std::string ErrorText(const std::string& what) {
  return ErrorText(what, GetLastError());
}

HANDLE AsHandle(intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

intptr_t FromHandle(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(handle);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::atomic<uint64_t> files_opened{0};

// CreateFileW of a file's contents, counted for FilesOpened.
HANDLE OpenFile(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                DWORD flags) {
  files_opened.fetch_add(1, std::memory_order_relaxed);
  return CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// A FILETIME (100 ns units since 1601) as nanoseconds since 1970.
int64_t Nanoseconds(const FILETIME& time) {
  constexpr int64_t kFrom1601To1970 = 116444736000000000;  // in 100 ns units
  const int64_t units =
      static_cast<int64_t>((uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
  return (units - kFrom1601To1970) * 100;
}

std::wstring WideFromUtf8(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

bool IsSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// `path` full ("." and ".." resolved, relative to the current folder) and in the
// extended-length form, which the wide calls take at any length.
std::wstring SystemPath(const std::string& path) {
  const std::wstring given = WideFromUtf8(path);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    DWORD n =
        GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return given;
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);  // n counts the terminator when the buffer was too small
  }
  if (full.size() >= 4 && IsSeparator(full[0]) && IsSeparator(full[1]) &&
      (full[2] == L'?' || full[2] == L'.') && IsSeparator(full[3])) {
    return full;
  }
  if (full.size() >= 3 && full[1] == L':' && IsSeparator(full[2])) return L"\\\\?\\" + full;
  if (full.size() >= 3 && IsSeparator(full[0]) && IsSeparator(full[1])) {
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return full;
}

bool IsMissing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// Reads exactly `size` bytes at `offset`; false otherwise (*ended: the file ended first).
bool ReadFully(HANDLE file, uint64_t offset, uint8_t* out, size_t size, bool* ended) {
  *ended = false;
  size_t done = 0;
  while (done < size) {
    // A synchronous handle with an offset in OVERLAPPED reads at that offset.
    OVERLAPPED at = {};
    const uint64_t position = offset + done;
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD n = 0;
    if (!ReadFile(file, out + done, static_cast<DWORD>(size - done), &n, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) *ended = true;
      return false;
    }
    if (n == 0) {
      *ended = true;
      return false;
    }
    done += n;
  }
  return true;
}

// Writes at `offset`; returns how many bytes were written before the first refusal.
size_t WriteFully(HANDLE file, uint64_t offset, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    OVERLAPPED at = {};
    const uint64_t position = offset + done;
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD n = 0;
    if (!WriteFile(file, data + done, static_cast<DWORD>(size - done), &n, &at) || n == 0) break;
    done += n;
  }
  return done;
}

}  // namespace

bool IsDirectory(const std::string& path) {
  DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::optional<FileIdentity> FolderIdentity(const std::string& path) {
  // FILE_FLAG_BACKUP_SEMANTICS opens folders too; no access is asked for but attributes.
  HANDLE file = CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!known || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// GetFileAttributesExW asks without opening the file, which costs far less than opening
// it (under Wine as well), as a look at a device file at every call needs.
FileStatus StampOf(const std::string& path, FileStamp* stamp, std::string* error) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(SystemPath(path).c_str(), GetFileExInfoStandard, &data)) {
    const DWORD code = GetLastError();
    if (IsMissing(code)) return FileStatus::kMissing;
    *error = ErrorText("cannot examine " + path, code);
    return FileStatus::kError;
  }
  if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    *error = path + " is not a regular file";
    return FileStatus::kError;
  }
  stamp->size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  stamp->written_ns = Nanoseconds(data.ftLastWriteTime);
  stamp->changed_ns = Nanoseconds(data.ftCreationTime);
  stamp->volume = 0;
  stamp->file = 0;
  return FileStatus::kOk;
}

int64_t FileClockNowNs() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return Nanoseconds(now);
}

// No change reports here: every look at a file stats it.
bool ChangeWatch::Quiet() {
  return false;
}

ChangeWatch::Scope::Scope() = default;
ChangeWatch::Scope::~Scope() = default;

uint64_t FilesOpened() {
  return files_opened.load(std::memory_order_relaxed);
}

FileStatus ReadWholeFile(const std::string& path, std::vector<uint8_t>* data, std::string* error) {
  HANDLE file =
      OpenFile(SystemPath(path), GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (IsMissing(code)) return FileStatus::kMissing;
    *error = ErrorText("cannot open " + path, code);
    return FileStatus::kError;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size) || size.QuadPart > 0x7FFFFFFF) {
    *error = ErrorText("cannot size " + path);
    CloseHandle(file);
    return FileStatus::kError;
  }
  data->resize(static_cast<size_t>(size.QuadPart));
  bool ended = false;
  if (!ReadFully(file, 0, data->data(), data->size(), &ended)) {
    *error = ended ? path + " changed while being read" : ErrorText("cannot read " + path);
    CloseHandle(file);
    return FileStatus::kError;
  }
  CloseHandle(file);
  return FileStatus::kOk;
}

FileStatus ReadAt(const std::string& path, uint64_t offset, uint8_t* out, size_t size,
                  std::string* error) {
  HANDLE file =
      OpenFile(SystemPath(path), GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (IsMissing(code)) return FileStatus::kMissing;
    *error = ErrorText("cannot open " + path, code);
    return FileStatus::kError;
  }
  bool ended = false;
  const bool read = ReadFully(file, offset, out, size, &ended);
  if (!read) *error = ended ? path + " is shorter than before" : ErrorText("cannot read " + path);
  CloseHandle(file);
  return read ? FileStatus::kOk : FileStatus::kError;
}

FileStatus WriteAt(const std::string& path, uint64_t offset, const uint8_t* data, size_t size,
                   std::string* error) {
  HANDLE file = OpenFile(SystemPath(path), GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (IsMissing(code)) return FileStatus::kMissing;
    *error = ErrorText("cannot open " + path, code);
    return FileStatus::kError;
  }
  // What the range holds now, to put back should the system take only part of the write.
  std::vector<uint8_t> before(size);
  bool ended = false;
  if (!ReadFully(file, offset, before.data(), size, &ended)) {
    *error = ended ? path + " is shorter than before" : ErrorText("cannot read " + path);
    CloseHandle(file);
    return FileStatus::kError;
  }
  const size_t written = WriteFully(file, offset, data, size);
  if (written < size) {
    const DWORD code = GetLastError();
    WriteFully(file, offset, before.data(), written);
    *error = ErrorText("cannot write " + path, code);
    CloseHandle(file);
    return FileStatus::kError;
  }
  CloseHandle(file);
  return FileStatus::kOk;
}

// Nothing is kept open: each call goes to the file by its path.
FileStatus StorageFile::ReadAt(uint64_t offset, uint8_t* out, size_t size, std::string* error) {
  return host::ReadAt(path_, offset, out, size, error);
}

FileStatus StorageFile::WriteAt(uint64_t offset, const uint8_t* data, size_t size,
                                std::string* error) {
  return host::WriteAt(path_, offset, data, size, error);
}

void StorageFile::Close() {}

CreateResult CreateWhole(const std::string& path, const uint8_t* data, size_t size,
                         std::string* error) {
  static std::atomic<unsigned> counter{0};
  const std::string temporary = path + ".new." + std::to_string(GetCurrentProcessId()) + "." +
                                std::to_string(counter.fetch_add(1));
  const std::wstring temporary_path = SystemPath(temporary);
  HANDLE file = OpenFile(temporary_path, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE) {
    *error = ErrorText("cannot create " + path);
    return CreateResult::kFailed;
  }
  const bool written = WriteFully(file, 0, data, size) == size;
  const DWORD code = GetLastError();
  CloseHandle(file);
  if (!written) {
    DeleteFileW(temporary_path.c_str());
    *error = ErrorText("cannot write " + path, code);
    return CreateResult::kFailed;
  }
  // Without MOVEFILE_REPLACE_EXISTING a file that appeared meanwhile stays as it is.
  if (!MoveFileExW(temporary_path.c_str(), SystemPath(path).c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD move_error = GetLastError();
    DeleteFileW(temporary_path.c_str());
    if (move_error == ERROR_ALREADY_EXISTS || move_error == ERROR_FILE_EXISTS) {
      return CreateResult::kExists;
    }
    *error = ErrorText("cannot create " + path, move_error);
    return CreateResult::kFailed;
  }
  return CreateResult::kCreated;
}

// An open without sharing is the lock; the file goes away when the handle is closed, also
// when the process ends.
bool FileLock::TryLock(const std::string& path) {
  if (handle_ != -1) return true;
  handle_ = FromHandle(OpenFile(SystemPath(path), GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE));
  if (handle_ == -1) return false;
  path_ = path;
  return true;
}

void FileLock::Unlock() {
  if (handle_ == -1) return;
  CloseHandle(AsHandle(handle_));
  handle_ = -1;
}

namespace {

// A handle opened for appending only writes each buffer whole at the end of the file.
// Within this process the appends also take turns: under Wine, two threads appending at
// once through handles of their own were seen to write at the same end of the file, one
// line then replacing the other, and the components of parallel workers share one log.
bool AppendToFile(const std::string& path, const std::string& text, std::string* error) {
  // Never destroyed: components may log until the process ends.
  static std::mutex* const kAppending = new std::mutex;
  std::lock_guard<std::mutex> hold(*kAppending);
  HANDLE file =
      OpenFile(SystemPath(path), FILE_APPEND_DATA, kShareAll, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE) {
    *error = ErrorText("cannot open " + path);
    return false;
  }
  DWORD n = 0;
  bool written =
      text.empty() || (WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) &&
                       n == text.size());
  if (!written) *error = ErrorText("cannot write " + path);
  CloseHandle(file);
  return written;
}

}  // namespace

// Made at once, so that a log that cannot be written is known at the start.
bool LogFile::Open(const std::string& path, std::string* error) {
  if (!AppendToFile(path, "", error)) return false;
  path_ = path;
  return true;
}

bool LogFile::Append(const std::string& text, std::string* error) {
  return is_open() && AppendToFile(path_, text, error);
}

LogFile::~LogFile() = default;

}  // namespace fwsim::host
