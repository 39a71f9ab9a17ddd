// Files, the device lock and the call log on Windows.
#include <windows.h>

#include "sim/host.h"

namespace fwsim::host {
namespace {

std::string ErrorText(const std::string& what) {
  return what + ": error " + std::to_string(GetLastError());
}

HANDLE AsHandle(intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

intptr_t FromHandle(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(handle);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

bool IsDirectory(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

ReadStatus ReadWholeFile(const std::string& path, std::vector<uint8_t>* data, std::string* error) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return ReadStatus::kMissing;
    *error = ErrorText("cannot open " + path);
    return ReadStatus::kError;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size) || size.QuadPart > 0x7FFFFFFF) {
    *error = ErrorText("cannot size " + path);
    CloseHandle(file);
    return ReadStatus::kError;
  }
  data->resize(static_cast<size_t>(size.QuadPart));
  size_t done = 0;
  while (done < data->size()) {
    DWORD n = 0;
    if (!ReadFile(file, data->data() + done, static_cast<DWORD>(data->size() - done), &n,
                  nullptr) ||
        n == 0) {
      *error = ErrorText("cannot read " + path);
      CloseHandle(file);
      return ReadStatus::kError;
    }
    done += n;
  }
  CloseHandle(file);
  return ReadStatus::kOk;
}

bool WriteAt(const std::string& path, uint64_t offset, const uint8_t* data, size_t size,
             std::string* error) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = ErrorText("cannot open " + path);
    return false;
  }
  size_t done = 0;
  while (done < size) {
    // A synchronous handle with an offset in OVERLAPPED writes at that offset.
    OVERLAPPED at = {};
    uint64_t position = offset + done;
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD n = 0;
    if (!WriteFile(file, data + done, static_cast<DWORD>(size - done), &n, &at) || n == 0) {
      *error = ErrorText("cannot write " + path);
      CloseHandle(file);
      return false;
    }
    done += n;
  }
  CloseHandle(file);
  return true;
}

// An open without sharing is the lock; the file goes away when the handle is closed, also
// when the process ends.
bool FileLock::TryLock(const std::string& path) {
  if (handle_ != -1) return true;
  handle_ =
      FromHandle(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (handle_ == -1) return false;
  path_ = path;
  return true;
}

void FileLock::Unlock() {
  if (handle_ == -1) return;
  CloseHandle(AsHandle(handle_));
  handle_ = -1;
}

// A handle opened for appending only writes each buffer whole at the end of the file.
bool Append(const std::string& path, const std::string& text, std::string* error) {
  HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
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

}  // namespace fwsim::host
