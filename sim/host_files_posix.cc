// Files, the device lock and the call log on POSIX.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/host.h"

namespace fwsim::host {
namespace {

std::string ErrnoText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

}  // namespace

bool IsDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

ReadStatus ReadWholeFile(const std::string& path, std::vector<uint8_t>* data, std::string* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadStatus::kMissing;
    *error = ErrnoText("cannot open " + path);
    return ReadStatus::kError;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = path + " is not a regular file";
    ::close(fd);
    return ReadStatus::kError;
  }
  data->resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < data->size()) {
    ssize_t n = ::read(fd, data->data() + done, data->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = n < 0 ? ErrnoText("cannot read " + path) : path + " changed while being read";
      ::close(fd);
      return ReadStatus::kError;
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return ReadStatus::kOk;
}

bool WriteAt(const std::string& path, uint64_t offset, const uint8_t* data, size_t size,
             std::string* error) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = ErrnoText("cannot open " + path);
    return false;
  }
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = ErrnoText("cannot write " + path);
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return true;
}

// flock() locks belong to the open file, so a second open in the same process is refused
// as well. The file is unlinked while still locked on release; a waiter that opened the
// old file notices that the path now names another file and tries again.
bool FileLock::TryLock(const std::string& path) {
  if (handle_ != -1) return true;
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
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

// O_APPEND makes the one write land whole at the end, also with other writers.
bool Append(const std::string& path, const std::string& text, std::string* error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = ErrnoText("cannot open " + path);
    return false;
  }
  ssize_t n;
  do {
    n = ::write(fd, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n != static_cast<ssize_t>(text.size())) {
    *error = ErrnoText("cannot write " + path);
    return false;
  }
  return true;
}

}  // namespace fwsim::host
