// The few operating system services the model needs, one implementation per system:
// host_files_posix.cc / host_files_windows.cc (files, the device lock, the call log) and
// host_system_posix.cc / host_system_windows.cc (environment, list separator, sleeping).
// Paths are narrow strings as FWSIM_DEVICES gives them (the ANSI code page on Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fwsim::host {

char PathListSeparator();
std::optional<std::string> GetEnv(const char* name);

// Sleeps at least about `us` microseconds, possibly longer.
void SleepCoarse(uint64_t us);
// How much SleepCoarse may oversleep: RealClock sleeps that much less and spins the rest.
uint64_t SpinMarginMicros();

bool IsDirectory(const std::string& path);

enum class ReadStatus { kOk, kMissing, kError };
// Reads the whole file. kError fills *error with the reason.
ReadStatus ReadWholeFile(const std::string& path, std::vector<uint8_t>* data, std::string* error);

// Writes `size` bytes at `offset`, creating the file if missing and never truncating it.
// The file is open only during the call, so nothing stays open between calls.
bool WriteAt(const std::string& path, uint64_t offset, const uint8_t* data, size_t size,
             std::string* error);

// An advisory, exclusive lock on a file, held by this object. The lock file is created on
// locking and removed on unlocking; a process that ends releases its locks.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { Unlock(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool TryLock(const std::string& path);
  void Unlock();
  bool held() const { return handle_ != -1; }

 private:
  std::string path_;
  intptr_t handle_ = -1;
};

// Appends `text` to the file (created if missing) with a single write, so that other
// writers and a killed process never split it.
bool Append(const std::string& path, const std::string& text, std::string* error);

}  // namespace fwsim::host
