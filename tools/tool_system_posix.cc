// fwtool's system layer on POSIX: lstat, open/pread/write with the error's strerror text,
// rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fwtool.h"
#include "report.h"
#include "tool_files.h"
#include "tool_system.h"

namespace fwu::tool {

namespace fs = std::filesystem;

namespace {

std::string Reason(int error) {
  return std::strerror(error);
}

// The error code arrives as an argument because work done before the throw, such as a close in
// Open, can overwrite errno.
[[noreturn]] void Fail(const fs::path& path, const char* what, int error) {
  throw ToolError(kExitBadFile, DisplayPath(path) + ": " + what + ": " + Reason(error));
}

class PosixInput : public InputFile {
 public:
  PosixInput(int fd, uint64_t size, fs::path path) : fd_(fd), size_(size), path_(std::move(path)) {}
  ~PosixInput() override { close(fd_); }

  uint64_t size() const override { return size_; }

  size_t Read(uint8_t* buffer, size_t length) override {
    const size_t got = ReadAt(position_, buffer, length);
    position_ += got;
    return got;
  }

  // pread takes its own offset and leaves the descriptor's alone, so calls from several
  // threads do not disturb one another.
  size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t length) const override {
    size_t done = 0;
    while (done < length) {
      const ssize_t got =
          pread(fd_, buffer + done, length - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) Fail(path_, "cannot be read", errno);
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    return done;
  }

 private:
  int fd_;
  uint64_t size_;
  fs::path path_;
  uint64_t position_ = 0;
};

// Owns both the descriptor and the name on disk until Commit succeeds. Destroying it earlier, as
// when a Write throws and the stack unwinds, removes the partial file.
class PosixOutput : public OutputFile {
 public:
  PosixOutput(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  ~PosixOutput() override {
    if (fd_ >= 0) close(fd_);
    if (!committed_) unlink(path_.c_str());
  }

  void Write(const uint8_t* data, size_t length) override {
    while (length > 0) {
      const ssize_t put = write(fd_, data, length);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) Fail(path_, "cannot be written", errno);
      data += put;
      length -= static_cast<size_t>(put);
    }
  }

  void Commit() override {
    const int fd = fd_;
    // Given up before the close, so that the destructor does not close the same number again if
    // Fail throws. committed_ is still false then, and the file is unlinked.
    fd_ = -1;
    if (close(fd) != 0) Fail(path_, "cannot be written", errno);
    committed_ = true;
  }

 private:
  int fd_;
  fs::path path_;
  bool committed_ = false;
};

}  // namespace

PathKind KindOf(const fs::path& path) {
  struct stat st;
  // lstat looks at the name itself, so a symbolic link is kOther whatever it points to, even when
  // its target is missing.
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return PathKind::kMissing;
    Fail(path, "cannot be examined", errno);
  }
  if (S_ISREG(st.st_mode)) return PathKind::kRegularFile;
  if (S_ISDIR(st.st_mode)) return PathKind::kFolder;
  return PathKind::kOther;
}

std::unique_ptr<InputFile> InputFile::Open(const fs::path& path) {
  // O_NONBLOCK: opening a FIFO without a writer returns at once instead of waiting; it is
  // refused below as not a regular file.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) throw ToolError(kExitBadFile, DisplayPath(path) + ": no such file");
    Fail(path, "cannot be opened", errno);
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    // Saved first, since close may change errno.
    const int error = errno;
    close(fd);
    Fail(path, "cannot be opened", error);
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    throw ToolError(kExitBadFile,
                    DisplayPath(path) + (S_ISDIR(st.st_mode) ? ": is a folder, not a file"
                                                             : ": is not a regular file"));
  }
  // Only the open needed the flag; the other status flags are kept.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::make_unique<PosixInput>(fd, static_cast<uint64_t>(st.st_size), path);
}

std::unique_ptr<OutputFile> OutputFile::Create(const fs::path& path, const fs::path& mode_of) {
  // O_EXCL makes an existing name an error, so the destructor's unlink can only concern a file
  // that this call created.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) Fail(path, "cannot be created", errno);
  // Takes ownership before the permissions are set: if fchmod fails, the throw closes and unlinks
  // the new file.
  auto file = std::make_unique<PosixOutput>(fd, path);
  struct stat st;
  // An empty, missing or non-regular mode_of leaves the mode that open gave. Otherwise the mask
  // drops the file type bits, 0100755 becoming 0755, and fchmod applies the rest without the
  // umask.
  if (!mode_of.empty() && stat(mode_of.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      fchmod(fd, st.st_mode & 07777) != 0) {
    Fail(path, "cannot take the permissions of the file it replaces", errno);
  }
  return file;
}

void ReplaceByRename(const fs::path& from, const fs::path& to) {
  if (rename(from.c_str(), to.c_str()) != 0) Fail(to, "cannot be written", errno);
}

// Reports failure through the result instead of throwing; part of the text may have been written
// by then.
bool WriteStandardText(std::string_view text, bool error) {
  const int fd = error ? 2 : 1;
  while (!text.empty()) {
    const ssize_t put = write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    text.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

}  // namespace fwu::tool
