// The few operating system services the model needs, one implementation per system:
// host_files_posix.cc / host_files_windows.cc (files, the device lock, the call log) and
// host_system_posix.cc / host_system_windows.cc (environment, list separator, sleeping).
// Paths and environment values are UTF-8 text. On Windows the files take them through the
// wide calls, made full and in the extended-length form, so any length and any script
// works; the environment is read wide and handed out as UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fwsim::host {

char PathListSeparator();
std::optional<std::string> GetEnv(const char* name);

// Writes one line of UTF-8 text (with its '\n') to standard error at once. On Windows a
// console gets it as wide text, so that a folder "Prüfplatz" reads as such whatever the
// console's code page; a file or a pipe gets the UTF-8 bytes, as on POSIX.
void WriteErrorLine(const std::string& line);

// Sleeps until steady_clock reads `deadline_us` (microseconds since its epoch):
// clock_nanosleep to the absolute time on CLOCK_MONOTONIC (steady_clock's clock) on POSIX,
// which uses no processor time and wakes late by the system's wake-up latency (tens of
// microseconds), never early. On Windows a high-resolution waitable timer, set that
// thread's recent lateness before the deadline, the rest waited out by the clock: a timer
// coarser than the wait (Wine's wakes in whole milliseconds) then keeps the deadline, and a
// fine one costs little processor time. `now_us` is steady_clock's reading now.
void SleepUntil(uint64_t deadline_us, uint64_t now_us);

bool IsDirectory(const std::string& path);

// What names a folder whatever the spelling of its path (case, '/' or '\\', a trailing
// separator, a link): device and inode on POSIX, volume serial number and file index on
// Windows.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};
// The identity of the folder at `path`, with one look: nullopt when nothing is there or it
// is not a folder.
std::optional<FileIdentity> FolderIdentity(const std::string& path);

// Every file call but those of StorageFile and LogFile opens the file and closes it again
// before it returns, so nothing stays open between calls and each sees the file as it is at
// that moment. kError fills *error with the reason.
enum class FileStatus { kOk, kMissing, kError };

// What the file system says of a file without opening it, enough to tell that it changed:
// its size, its last write time to the nanosecond (as far as the file system keeps it),
// and on POSIX its status change time and inode, which a replace by rename changes even
// when size and write time stay. Windows gives the creation time instead of the status
// change time and no file index without opening the file.
struct FileStamp {
  uint64_t size = 0;
  int64_t written_ns = 0;  // nanoseconds since 1970 on the file system's clock
  int64_t changed_ns = 0;
  uint64_t volume = 0;
  uint64_t file = 0;
  bool operator==(const FileStamp&) const = default;
};

// kMissing when nothing is at `path`; kError with the reason when the system cannot tell,
// or when it is not a regular file ("<path> is not a regular file"). Never opens the file,
// so a FIFO never holds the caller.
FileStatus StampOf(const std::string& path, FileStamp* stamp, std::string* error);

// Tells without a look at the file system that nothing at a path can have changed, where
// the system reports changes (inotify on Linux; elsewhere Quiet() is always false and every
// look stats the file). What counts as a change: a write, truncation or attribute change of
// the file (under any of its names), and any creation, removal or rename of the file or of a
// folder on its path, which could make the path name another file.
//
// Quiet() is true when no change was reported since the last Quiet() that returned false.
// One that returns false watches the path anew from that moment: the caller then looks at
// the file, and a change after that look is reported by the next Quiet(). Changes through a
// shared memory mapping, or made on another machine of a network file system, are not
// reported: a caller that must see those as well looks now and then however quiet it is.
// Watches of one path are shared in the process, so that many components watching the
// same devices cost the system one watch each. Safe to use from several threads.
class ChangeWatch {
 public:
  // Asks the system for nothing until the first Quiet().
  explicit ChangeWatch(std::string path) : path_(std::move(path)) {}
  bool Quiet();

  // While one lives on a thread, Quiet() there takes the reports as they were when it was
  // made: a look at many files asks the system once.
  class Scope {
   public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };

 private:
  std::string path_;
  void* watch_ = nullptr;  // the process's shared watch of the path, from the first Quiet()
  uint64_t seen_events_ = 0;
  uint64_t seen_arming_ = 0;
  uint64_t seen_changes_ = 0;
};

// Now on the clock the file system stamps writes with, nanoseconds since 1970.
int64_t FileClockNowNs();

// How many times this process has opened a file through this layer (reads, writes, the
// device lock, the call log); stamps and folder checks do not count. For tests and the
// benchmark.
uint64_t FilesOpened();

// Reads the whole file.
FileStatus ReadWholeFile(const std::string& path, std::vector<uint8_t>* data, std::string* error);
// Reads exactly `size` bytes at `offset`; a file that ends before is an error.
FileStatus ReadAt(const std::string& path, uint64_t offset, uint8_t* out, size_t size,
                  std::string* error);
// Writes `size` bytes at `offset` of an existing file, which keeps its size. When the
// system refuses part of it, what was written of the range is put back as it was (the
// bytes were there before, so the file system has room for them) and the call fails.
FileStatus WriteAt(const std::string& path, uint64_t offset, const uint8_t* data, size_t size,
                   std::string* error);
// One storage file (flash.bin, cis.bin) kept open between calls, so that the calls on an
// open device do not open and close it each time; reads and writes are positioned and go
// straight to the file, which other handles and processes on it see at once. On Windows
// nothing is kept open (an open file there stands in the way of replacing or removing
// it): every call goes to the file by its path as ReadAt and WriteAt do.
class StorageFile {
 public:
  explicit StorageFile(std::string path) : path_(std::move(path)) {}
  ~StorageFile() { Close(); }
  StorageFile(const StorageFile&) = delete;
  StorageFile& operator=(const StorageFile&) = delete;

  const std::string& path() const { return path_; }
  // As ReadAt and WriteAt, on the file opened at the first call after Close (kMissing,
  // and nothing kept, while there is no file). A failure closes the file.
  FileStatus ReadAt(uint64_t offset, uint8_t* out, size_t size, std::string* error);
  FileStatus WriteAt(uint64_t offset, const uint8_t* data, size_t size, std::string* error);
  // Lets the file go: the next call opens whatever file the path names then.
  void Close();

 private:
  // Opens the file when it is not open: for reading and writing, or, where that is refused
  // and `read_only_will_do`, for reading.
  FileStatus Open(bool read_only_will_do, std::string* error);

  std::string path_;
  intptr_t handle_ = -1;
  bool writable_ = false;
};

// Makes the file whole with `data` when there is none: written under a temporary name in
// the same folder and then put in place, so that the file appears complete or not at all
// (a full disk leaves nothing behind). kExists: a file appeared there meanwhile and was
// left alone.
enum class CreateResult { kCreated, kExists, kFailed };
CreateResult CreateWhole(const std::string& path, const uint8_t* data, size_t size,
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

// The call log: each Append() is a single write at the end of the file, so that other
// writers and a killed process never split a line. On POSIX the file stays open from Open()
// to the end (a log removed or renamed meanwhile takes the lines that follow), which spares
// each line an open and a close; on Windows each line opens the file, one at a time within
// the process.
class LogFile {
 public:
  LogFile() = default;
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  // Opens the file, created if missing; false with the reason when it cannot be written.
  bool Open(const std::string& path, std::string* error);
  bool Append(const std::string& text, std::string* error);
  bool is_open() const { return !path_.empty(); }

 private:
  std::string path_;
  intptr_t handle_ = -1;
};

}  // namespace fwsim::host
