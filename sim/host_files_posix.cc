// Files, the device lock and the call log on POSIX. Files are opened with O_NONBLOCK: a FIFO
// put where a device file or the call log belongs fails at once instead of holding the
// caller; for a regular file the flag changes nothing.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "sim/host.h"

namespace fwsim::host {
namespace {

std::atomic<uint64_t> files_opened{0};

// open() counted for FilesOpened.
int OpenFile(const char* path, int flags, mode_t mode = 0) {
  files_opened.fetch_add(1, std::memory_order_relaxed);
  return ::open(path, flags, mode);
}

int64_t Nanoseconds(const timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

std::string ErrnoText(const std::string& what, int code) {
  return what + ": " + std::strerror(code);
}

std::string ErrnoText(const std::string& what) {
  return ErrnoText(what, errno);
}

// Reads exactly `size` bytes at `offset` of `fd`; false with errno set (0 at the end of
// the file) otherwise.
bool ReadFully(int fd, uint64_t offset, uint8_t* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = 0;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes `size` bytes at `offset` of `fd`; returns how many were written before the first
// refusal (errno tells why), or `size`.
size_t WriteFully(int fd, uint64_t offset, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace

bool IsDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<FileIdentity> FolderIdentity(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

FileStatus StampOf(const std::string& path, FileStamp* stamp, std::string* error) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileStatus::kMissing;
    *error = ErrnoText("cannot examine " + path);
    return FileStatus::kError;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = path + " is not a regular file";
    return FileStatus::kError;
  }
  stamp->size = static_cast<uint64_t>(info.st_size);
  stamp->written_ns = Nanoseconds(info.st_mtim);
  stamp->changed_ns = Nanoseconds(info.st_ctim);
  stamp->volume = static_cast<uint64_t>(info.st_dev);
  stamp->file = static_cast<uint64_t>(info.st_ino);
  return FileStatus::kOk;
}

int64_t FileClockNowNs() {
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

uint64_t FilesOpened() {
  return files_opened.load(std::memory_order_relaxed);
}

FileStatus ReadWholeFile(const std::string& path, std::vector<uint8_t>* data, std::string* error) {
  int fd = OpenFile(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return FileStatus::kMissing;
    *error = ErrnoText("cannot open " + path);
    return FileStatus::kError;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = path + " is not a regular file";
    ::close(fd);
    return FileStatus::kError;
  }
  data->resize(static_cast<size_t>(info.st_size));
  if (!ReadFully(fd, 0, data->data(), data->size())) {
    *error = errno != 0 ? ErrnoText("cannot read " + path) : path + " changed while being read";
    ::close(fd);
    return FileStatus::kError;
  }
  ::close(fd);
  return FileStatus::kOk;
}

namespace {

// The read of ReadAt on an open file.
FileStatus ReadOpen(int fd, const std::string& path, uint64_t offset, uint8_t* out, size_t size,
                    std::string* error) {
  if (ReadFully(fd, offset, out, size)) return FileStatus::kOk;
  *error = errno != 0 ? ErrnoText("cannot read " + path) : path + " is shorter than before";
  return FileStatus::kError;
}

// The write of WriteAt on an open file.
FileStatus WriteOpen(int fd, const std::string& path, uint64_t offset, const uint8_t* data,
                     size_t size, std::string* error) {
  // What the range holds now, to put back should the system take only part of the write.
  std::vector<uint8_t> before(size);
  if (!ReadFully(fd, offset, before.data(), size)) {
    *error = errno != 0 ? ErrnoText("cannot read " + path) : path + " is shorter than before";
    return FileStatus::kError;
  }
  const size_t written = WriteFully(fd, offset, data, size);
  if (written < size) {
    const int code = errno;
    WriteFully(fd, offset, before.data(), written);
    *error = ErrnoText("cannot write " + path, code);
    return FileStatus::kError;
  }
  return FileStatus::kOk;
}

}  // namespace

FileStatus ReadAt(const std::string& path, uint64_t offset, uint8_t* out, size_t size,
                  std::string* error) {
  int fd = OpenFile(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return FileStatus::kMissing;
    *error = ErrnoText("cannot open " + path);
    return FileStatus::kError;
  }
  const FileStatus status = ReadOpen(fd, path, offset, out, size, error);
  ::close(fd);
  return status;
}

FileStatus WriteAt(const std::string& path, uint64_t offset, const uint8_t* data, size_t size,
                   std::string* error) {
  int fd = OpenFile(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return FileStatus::kMissing;
    *error = ErrnoText("cannot open " + path);
    return FileStatus::kError;
  }
  const FileStatus status = WriteOpen(fd, path, offset, data, size, error);
  ::close(fd);
  return status;
}

// Opened for reading and writing, or for reading only where the file or its file system
// refuses writes, so that reads work as ReadAt's do; a write then goes by the path, as
// WriteAt, and fails as it would.
FileStatus StorageFile::Open(bool read_only_will_do, std::string* error) {
  if (handle_ != -1) return FileStatus::kOk;
  int fd = OpenFile(path_.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  writable_ = fd >= 0;
  if (fd < 0 && read_only_will_do && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    fd = OpenFile(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  }
  if (fd < 0) {
    if (errno == ENOENT) return FileStatus::kMissing;
    *error = ErrnoText("cannot open " + path_);
    return FileStatus::kError;
  }
  handle_ = fd;
  return FileStatus::kOk;
}

FileStatus StorageFile::ReadAt(uint64_t offset, uint8_t* out, size_t size, std::string* error) {
  if (const FileStatus opened = Open(/*read_only_will_do=*/true, error);
      opened != FileStatus::kOk) {
    return opened;
  }
  const FileStatus status = ReadOpen(static_cast<int>(handle_), path_, offset, out, size, error);
  if (status != FileStatus::kOk) Close();
  return status;
}

FileStatus StorageFile::WriteAt(uint64_t offset, const uint8_t* data, size_t size,
                                std::string* error) {
  if (const FileStatus opened = Open(/*read_only_will_do=*/false, error);
      opened != FileStatus::kOk) {
    return opened;
  }
  // Opened read-only by an earlier read: the write asks the file system itself.
  if (!writable_) return host::WriteAt(path_, offset, data, size, error);
  const FileStatus status = WriteOpen(static_cast<int>(handle_), path_, offset, data, size, error);
  if (status != FileStatus::kOk) Close();
  return status;
}

void StorageFile::Close() {
  if (handle_ == -1) return;
  ::close(static_cast<int>(handle_));
  handle_ = -1;
  writable_ = false;
}

CreateResult CreateWhole(const std::string& path, const uint8_t* data, size_t size,
                         std::string* error) {
  static std::atomic<unsigned> counter{0};
  const std::string temporary =
      path + ".new." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
  int fd = OpenFile(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = ErrnoText("cannot create " + path);
    return CreateResult::kFailed;
  }
  const bool written = WriteFully(fd, 0, data, size) == size;
  const int code = errno;
  const bool closed = ::close(fd) == 0;  // NFS and alike report a full disk only here
  if (!written || !closed) {
    *error = ErrnoText("cannot write " + path, written ? errno : code);
    ::unlink(temporary.c_str());
    return CreateResult::kFailed;
  }
  // link() puts the whole file in place, and never over a file that appeared meanwhile.
  // A file system without hard links (FAT and alike) gets rename(), which would replace
  // such a file: a race between two first writes that only such a folder can lose.
  if (::link(temporary.c_str(), path.c_str()) == 0) {
    ::unlink(temporary.c_str());
    return CreateResult::kCreated;
  }
  const int link_error = errno;
  if ((link_error == EPERM || link_error == ENOTSUP || link_error == EOPNOTSUPP) &&
      ::rename(temporary.c_str(), path.c_str()) == 0) {
    return CreateResult::kCreated;
  }
  ::unlink(temporary.c_str());
  if (link_error == EEXIST) return CreateResult::kExists;
  *error = ErrnoText("cannot create " + path, link_error);
  return CreateResult::kFailed;
}

// flock() locks belong to the open file, so a second open in the same process is refused
// as well. The file is unlinked while still locked on release; a waiter that opened the
// old file notices that the path now names another file and tries again.
bool FileLock::TryLock(const std::string& path) {
  if (handle_ != -1) return true;
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = OpenFile(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return false;
    }
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      handle_ = fd;
      path_ = path;
      return true;
    }
    ::close(fd);
  }
  return false;
}

void FileLock::Unlock() {
  if (handle_ == -1) return;
  ::unlink(path_.c_str());
  ::close(static_cast<int>(handle_));
  handle_ = -1;
}

namespace {

// O_APPEND makes the write land whole at the end, also with other writers. O_NONBLOCK makes
// a FIFO without a reader fail at once (ENXIO) instead of holding the caller; once open,
// writes may wait for a slow reader.
int OpenLog(const std::string& path, std::string* error) {
  const int fd =
      OpenFile(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) {
    *error = errno == ENXIO ? "cannot open " + path + ": no process is reading it"
                            : ErrnoText("cannot open " + path);
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool WriteLine(int fd, const std::string& path, const std::string& text, std::string* error) {
  ssize_t n;
  do {
    n = ::write(fd, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(text.size())) {
    *error = ErrnoText("cannot write " + path);
    return false;
  }
  return true;
}

}  // namespace

// Only a regular file stays open. A FIFO is opened for each line as before: a reader that
// has gone then costs that line (ENXIO), where a write to a FIFO kept open would raise
// SIGPIPE in the caller's process.
bool LogFile::Open(const std::string& path, std::string* error) {
  const int fd = OpenLog(path, error);
  if (fd < 0) return false;
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    handle_ = fd;
  } else {
    ::close(fd);
  }
  path_ = path;
  return true;
}

bool LogFile::Append(const std::string& text, std::string* error) {
  if (!is_open()) return false;
  if (handle_ != -1) return WriteLine(static_cast<int>(handle_), path_, text, error);
  const int fd = OpenLog(path_, error);
  if (fd < 0) return false;
  const bool written = WriteLine(fd, path_, text, error);
  ::close(fd);
  return written;
}

LogFile::~LogFile() {
  if (handle_ != -1) ::close(static_cast<int>(handle_));
}

}  // namespace fwsim::host
