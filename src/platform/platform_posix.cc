// The POSIX platform (Linux and alike); its console is console_posix.cc.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/append_record.h"
#include "platform/command_words.h"
#include "platform/console.h"
#include "platform/device_lock_name.h"
#include "platform/ini_profile.h"
#include "platform/path_split.h"
#include "platform/platform.h"
#include "platform/posix_write.h"
#include "platform/random_uuid.h"
#include "platform/record_within.h"
#include "platform/stamp_record.h"
#include "platform/text.h"

namespace fwu {
namespace {

// The bytes of a file name: arguments and environment values came in as bytes that need
// not be UTF-8, and go back out as those same bytes (text.h).
std::string NarrowPath(std::u16string_view path) {
  return PosixBytesFromUtf16(path);
}

// A regular file opened with open(2); the only kind OpenForRead hands out.
class PosixFile : public ReadableFile {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  uint64_t Size() override {
    struct stat info;
    return ::fstat(fd_, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
  }
  bool Seek(uint64_t offset) override {
    return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
  }
  size_t Read(void* buffer, size_t length) override {
    char* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < length) {
      ssize_t n = ::read(fd_, out + done, length - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // end of file or a read error
      done += static_cast<size_t>(n);
    }
    return done;
  }

 private:
  int fd_;
};

// Opens `path` for reading when it is a regular file; -1 otherwise (a folder opens fine
// with open(2) but cannot be read as a file). O_NONBLOCK keeps a FIFO without a writer
// from holding the open; it changes nothing for a regular file.
int OpenRegularFile(std::u16string_view path) {
  int fd = ::open(NarrowPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool ReadWholeFile(std::u16string_view path, std::string& contents) {
  int fd = OpenRegularFile(path);
  if (fd < 0) return false;
  PosixFile file(fd);
  contents.clear();
  char chunk[4096];
  while (size_t n = file.Read(chunk, sizeof chunk)) contents.append(chunk, n);
  return true;
}

std::string SystemReason(int error_number) {
  return std::strerror(error_number);
}

// A file's identity as FileIdentity and AppendFile::Identity give it: device and inode.
std::string IdentityText(const struct stat& info) {
  return Format("%llx:%llx", static_cast<unsigned long long>(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
}

// The production log's file: the append rule of append_record.h over one descriptor opened
// with O_APPEND, so that each record is one write at the end whoever else appends.
class PosixAppendFile : public AppendFile, private AppendTarget {
 public:
  PosixAppendFile(int fd, bool regular) : fd_(fd), regular_(regular) {}
  ~PosixAppendFile() override { ::close(fd_); }
  PosixAppendFile(const PosixAppendFile&) = delete;
  PosixAppendFile& operator=(const PosixAppendFile&) = delete;

  bool Append(std::string_view bytes, std::string* error) override {
    // Our other processes wait while this one looks at the end, writes and perhaps cuts back,
    // so that a cut never takes another's record. A file system without flock goes unlocked.
    const bool locked = regular_ && Flock(LOCK_EX);
    const bool written = AppendRecord(*this, bytes, &line_open_, error);
    if (locked) Flock(LOCK_UN);
    return written;
  }

  std::optional<std::string> Identity() override {
    struct stat info;
    if (!regular_ || ::fstat(fd_, &info) != 0) return std::nullopt;
    return IdentityText(info);
  }

 private:
  bool Flock(int operation) {
    while (::flock(fd_, operation) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }

  std::optional<uint64_t> Length() override {
    struct stat info;
    if (!regular_ || ::fstat(fd_, &info) != 0) return std::nullopt;
    return static_cast<uint64_t>(info.st_size);
  }
  std::optional<char> ByteAt(uint64_t offset) override {
    char byte;
    if (::pread(fd_, &byte, 1, static_cast<off_t>(offset)) != 1) return std::nullopt;
    return byte;
  }
  bool Write(std::string_view bytes, std::string* error) override {
    if (WriteAll(fd_, bytes.data(), bytes.size())) return true;
    *error = SystemReason(errno);
    return false;
  }
  bool Flush(std::string* error) override {
    // A pipe or a terminal has nothing to flush to a disk.
    if (::fsync(fd_) == 0 || errno == EINVAL || errno == ENOTSUP) return true;
    *error = SystemReason(errno);
    return false;
  }
  bool Truncate(uint64_t length) override {
    return ::ftruncate(fd_, static_cast<off_t>(length)) == 0 && ::fsync(fd_) == 0;
  }

  int fd_;
  bool regular_;
  bool line_open_ = false;  // a failed append may have left a part of a line at the end
};

class PosixDeviceLock : public DeviceLock {
 public:
  explicit PosixDeviceLock(int fd) : fd_(fd) {}
  ~PosixDeviceLock() override { ::close(fd_); }  // closing drops the flock
  PosixDeviceLock(const PosixDeviceLock&) = delete;
  PosixDeviceLock& operator=(const PosixDeviceLock&) = delete;

 private:
  int fd_;
};

// ---- Interruptions ----
// The handler only notes the signal (and prints the hold notice once); the run acts on it.
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t g_interrupt_mode = static_cast<int>(InterruptMode::kEndProcess);
volatile sig_atomic_t g_interrupted = 0;
volatile sig_atomic_t g_hold_notice_printed = 0;
// Whether standard error is a terminal, looked at when the handlers are installed (isatty
// is no call for a signal handler): there a progress line may stand where the notice goes.
volatile sig_atomic_t g_error_is_terminal = 0;
struct sigaction g_system_interrupt_actions[3];
bool g_interrupt_handlers_installed = false;

void NoteInterruption(int) {
  g_interrupted = 1;
  if (g_interrupt_mode == static_cast<int>(InterruptMode::kHold) && !g_hold_notice_printed) {
    g_hold_notice_printed = 1;
    // write(2) is safe in a signal handler; stdio is not. On a terminal the line is cleared
    // first (back to its start, erased to its end), so that the notice is not glued onto
    // a progress line.
    static constexpr char kClearLine[] = "\r\x1b[K";
    if (g_error_is_terminal) {
      ssize_t cleared = ::write(STDERR_FILENO, kClearLine, sizeof kClearLine - 1);
      (void)cleared;
    }
    ssize_t ignored = ::write(STDERR_FILENO, kHoldNotice, sizeof kHoldNotice - 1);
    (void)ignored;
  }
}

// ---- The key prompt's terminal mode ----
// While the prompt waits in raw mode, SIGINT, SIGTERM and SIGHUP first put the terminal's
// saved mode back and then take their previous course.
struct termios g_saved_mode;
constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous_actions[3];
bool g_handler_installed[3] = {};

void RestoreModeAndResignal(int signal_number) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
  for (int i = 0; i < 3; ++i) {
    if (kRestoringSignals[i] == signal_number) {
      ::sigaction(signal_number, &g_previous_actions[i], nullptr);
    }
  }
  // Blocked while this handler runs; delivered with the previous action once it returns.
  ::raise(signal_number);
}

void InstallRestoringHandlers() {
  for (int i = 0; i < 3; ++i) {
    struct sigaction action = {};
    action.sa_handler = RestoreModeAndResignal;
    sigemptyset(&action.sa_mask);
    g_handler_installed[i] = false;
    if (::sigaction(kRestoringSignals[i], nullptr, &g_previous_actions[i]) != 0) continue;
    if (g_previous_actions[i].sa_handler == SIG_IGN) continue;  // e.g. SIGHUP under nohup
    g_handler_installed[i] = ::sigaction(kRestoringSignals[i], &action, nullptr) == 0;
  }
}

void RemoveRestoringHandlers() {
  for (int i = 0; i < 3; ++i) {
    if (g_handler_installed[i]) ::sigaction(kRestoringSignals[i], &g_previous_actions[i], nullptr);
    g_handler_installed[i] = false;
  }
}

// Reads one byte of standard input: one key on a terminal (raw mode, no echo, no Enter
// needed), one byte otherwise. Returns at once at the end of input.
void ReadOneKey() {
  bool raw = false;
  if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &g_saved_mode) == 0) {
    struct termios mode = g_saved_mode;
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    InstallRestoringHandlers();
    raw = ::tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0;
    if (!raw) RemoveRestoringHandlers();
  }
  char key;
  while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
  if (raw) {
    // TCSAFLUSH also drops the rest of a key that sends several bytes (an arrow key's
    // escape sequence), so it does not reach the shell after the program ends.
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_mode);
    RemoveRestoringHandlers();
  }
}

// The system clock to the millisecond, broken down by `breakdown` (localtime_r for the
// local time, gmtime_r for UTC).
ClockTime ReadClock(struct tm* (*breakdown)(const time_t*, struct tm*)) {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct tm fields;
  breakdown(&now.tv_sec, &fields);
  ClockTime time;
  time.year = fields.tm_year + 1900;
  time.month = fields.tm_mon + 1;
  time.day = fields.tm_mday;
  time.hour = fields.tm_hour;
  time.minute = fields.tm_min;
  time.second = fields.tm_sec > 59 ? 59 : fields.tm_sec;  // a leap second reads as :59
  time.milliseconds = static_cast<int>(now.tv_nsec / 1000000);
  return time;
}

// Opens (creating it when missing) a file in a folder that every user shares, such as a
// lock file in /tmp: readable and writable by every user whatever the umask, so that another
// account's updater can lock it too, and never through a symbolic link someone else planted
// there. A file another user made and left read-only is opened for reading, which is enough
// for flock. -1, with the path and the system's reason in `error`, when it cannot be opened
// or is not a regular file.
int OpenSharedFile(const std::string& path, std::string* error) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0 && errno == EACCES) {
    // The reason of the first open is the one to give: without the file, the second one
    // says only that it is missing.
    const int reason = errno;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) errno = reason;
  }
  if (fd < 0) {
    *error = path + ": " + SystemReason(errno);
    return -1;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    *error = path + ": not a regular file";
    return -1;
  }
  // The umask took bits away from a file this process just made.
  if (info.st_uid == ::geteuid() && (info.st_mode & 0666) != 0666) ::fchmod(fd, 0666);
  return fd;
}

// How long IssueStamp waits for the stamp lock: far longer than any holder keeps it (a read,
// a write and a flush of one line).
constexpr int kStampLockWaitMs = 10000;

// Takes an exclusive flock on `fd`, waiting up to `wait_ms`. 0 once taken, else the reason
// (ETIMEDOUT when another holder kept it all that time).
int FlockWithin(int fd, int wait_ms) {
  for (int waited = 0;; ++waited) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    if (waited >= wait_ms) return ETIMEDOUT;
    struct timespec pause = {0, 1000000L};
    ::nanosleep(&pause, nullptr);
  }
}

// Closes a descriptor when it goes out of scope.
class ClosingFd {
 public:
  explicit ClosingFd(int fd) : fd_(fd) {}
  ~ClosingFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ClosingFd(const ClosingFd&) = delete;
  ClosingFd& operator=(const ClosingFd&) = delete;

 private:
  int fd_;
};

// The last stamp in the locked stamp record `fd`, the file's first line (either line end:
// the computers of a line write their own). False, with the reason naming `path`, when it
// cannot be read.
bool ReadStampRecord(int fd, const std::string& path, std::string* last, std::string* error) {
  std::string contents;
  char chunk[256];
  for (;;) {
    const ssize_t n = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(contents.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "the last serial stamp cannot be read: " + path + ": " + SystemReason(errno);
      return false;
    }
    if (n == 0 || contents.size() > 4096) break;
    contents.append(chunk, static_cast<size_t>(n));
  }
  *last = contents.substr(0, contents.find_first_of("\r\n"));
  return true;
}

// Writes `stamp` over the locked record `fd` in place and flushes it, so a crash leaves the
// old stamp or the new one. False, with the reason naming `path`, when it cannot be. Its
// bytes and its length are what must last: fdatasync flushes those without waiting for the
// file's times to be recorded as well.
bool WriteStampRecord(int fd, const std::string& path, const std::string& stamp,
                      std::string* error) {
  // A record cut short by a crash between the write and the truncation leaves the new
  // stamp's line ahead of what remains of the old one.
  const std::string line = stamp + "\n";
  ssize_t written;
  while ((written = ::pwrite(fd, line.data(), line.size(), 0)) < 0 && errno == EINTR) {
  }
  int code = 0;
  if (written != static_cast<ssize_t>(line.size())) {
    code = written < 0 ? errno : ENOSPC;
  } else if (::ftruncate(fd, static_cast<off_t>(line.size())) != 0 || ::fdatasync(fd) != 0) {
    code = errno;
  }
  if (code != 0) {
    *error = "the serial stamp cannot be recorded: " + path + ": " + SystemReason(code);
    return false;
  }
  return true;
}

// Takes (`type` F_WRLCK) or lets go (F_UNLCK) of a record lock on the whole of `fd`,
// without waiting: 0, or the reason. An open file description's lock where the system has
// them (it is the descriptor's, as a lock on a Windows handle is); else the process's.
int SetWholeFileLock(int fd, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however long the file grows
#ifdef F_OFD_SETLK
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
  if (errno != EINVAL) return errno;
#endif
  return ::fcntl(fd, F_SETLK, &lock) == 0 ? 0 : errno;
}

// Takes a record lock on the whole of `fd`, polling until `deadline`: 0 once taken, else
// the reason (ETIMEDOUT when another holder kept it all that time). A lock server that
// cannot be reached for now (ENOLCK) is asked again until then as well.
int RecordLockUntil(int fd, std::chrono::steady_clock::time_point deadline) {
  for (int tries = 0;; ++tries) {
    const int code = SetWholeFileLock(fd, F_WRLCK);
    if (code == 0) return 0;
    if (code == EINTR) continue;
    if (code != EACCES && code != EAGAIN && code != ENOLCK) return code;
    if (std::chrono::steady_clock::now() >= deadline) return code == ENOLCK ? ENOLCK : ETIMEDOUT;
    // Often at first, for a holder keeps it for one write; then gently, as every try may
    // be a call to a file server.
    struct timespec pause = {0, tries < 50 ? 1000000L : 10000000L};
    ::nanosleep(&pause, nullptr);
  }
}

// The threads of this process take a line's stamp one at a time: where the record lock is
// the process's, two threads would both hold it, and one closing its descriptor would drop
// the other's. Held by the thread that works on the file (UpdateRecordWithin), until it has
// let go of it, however late that is.
std::timed_mutex g_line_stamp_mutex;

// IssueStamp with FWUPDATER_STAMP_FILE set: a record that the computers of a line share on
// a file server, under a record lock on the whole file (one that NFS and SMB servers
// honour across computers, unlike flock). The file's calls run on a thread of their own,
// given up on after 10 s: a server that does not answer does not hold the update longer.
bool IssueLineStamp(const std::string& path, const Platform::StampRule& next, std::string* issued,
                    std::string* error) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kStampLockWaitMs);
  struct File {
    bool own = false;  // holds g_line_stamp_mutex
    int fd = -1;
    bool locked = false;
  };
  auto file = std::make_shared<File>();
  RecordCalls calls;
  calls.open_and_read = [path, deadline, file](std::string* last, std::string* reason) {
    if (!g_line_stamp_mutex.try_lock_until(deadline)) {
      *reason = "the serial stamp lock cannot be had: " + path +
                ": another thread has held it for more than 10 s";
      return false;
    }
    file->own = true;
    std::string why;
    file->fd = OpenSharedFile(path, &why);
    if (file->fd < 0) {
      *reason = "the serial stamp lock cannot be had: " + why;
      return false;
    }
    if ((::fcntl(file->fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
      *reason = "the serial stamp cannot be recorded: " + path + ": " + SystemReason(EACCES);
      return false;
    }
    if (const int code = RecordLockUntil(file->fd, deadline); code != 0) {
      *reason = "the serial stamp lock cannot be had: " + path + ": " +
                (code == ETIMEDOUT ? "another process has held it for more than 10 s"
                                   : SystemReason(code));
      return false;
    }
    file->locked = true;
    return ReadStampRecord(file->fd, path, last, reason);
  };
  calls.write = [path, file](const std::string& stamp, std::string* reason) {
    return WriteStampRecord(file->fd, path, stamp, reason);
  };
  calls.close = [file] {
    if (file->locked) SetWholeFileLock(file->fd, F_UNLCK);
    if (file->fd >= 0) ::close(file->fd);
    if (file->own) g_line_stamp_mutex.unlock();
  };
  // A little past the lock's own limit, so that a lock given up on tells why.
  return IssueSharedStamp(std::move(calls), deadline + std::chrono::milliseconds(500), next, path,
                          issued, error);
}

// ---- Commands of the line ----

extern "C" char** environ;

// This process's environment with `added` put in place of the variables of those names.
std::vector<std::string> CommandEnvironment(
    const std::vector<std::pair<std::u16string, std::u16string>>& added) {
  std::vector<std::string> names;
  std::vector<std::string> entries;
  for (const auto& [name, value] : added) {
    names.push_back(Utf8FromUtf16(name) + "=");
    entries.push_back(names.back() + Utf8FromUtf16(value));
  }
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool replaced = false;
    for (const std::string& name : names) replaced = replaced || text.starts_with(name);
    if (!replaced) entries.emplace_back(text);
  }
  return entries;
}

CommandOutcome RunCommandPosix(std::u16string_view command_line,
                               const std::vector<std::pair<std::u16string, std::u16string>>& added,
                               uint32_t timeout_ms) {
  CommandOutcome outcome;
  std::vector<std::u16string> words;
  if (!SplitCommandWords(command_line, &words, &outcome.error)) return outcome;
  std::vector<std::string> arguments;
  for (const std::u16string& word : words) arguments.push_back(Utf8FromUtf16(word));
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = CommandEnvironment(added);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // Its own process group, so that the whole of it can be ended, and so that the
  // operator's Ctrl+C at the station does not reach it.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned =
      ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    outcome.error = arguments[0] + ": " + SystemReason(spawned);
    return outcome;
  }
  outcome.started = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  for (;;) {
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) break;
    if (ended < 0 && errno != EINTR) {
      outcome.error = SystemReason(errno);
      return outcome;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      outcome.timed_out = true;
      return outcome;
    }
    const timespec pause{0, 10 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

class PosixPlatform : public Platform {
 public:
  PosixPlatform() {
    // Standard input, output and error must be open: otherwise the next file opened (a
    // trace file, say) would take descriptor 1 and receive the console text.
    for (int fd = 0; fd <= 2; ++fd) {
      if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
        int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null_fd >= 0 && null_fd != fd) {
          ::dup2(null_fd, fd);
          ::close(null_fd);
        }
      }
    }
    // A reader that goes away must not kill the process halfway through a flash update.
    ::signal(SIGPIPE, SIG_IGN);
    // Nor may a file-size limit (ulimit -f): a write past it then fails with EFBIG, which
    // the production log reports, instead of ending the process without a word.
    ::signal(SIGXFSZ, SIG_IGN);
  }

  bool InitializeApplication() override { return true; }

  void Trace(std::u16string_view text) override {
    const char* path = std::getenv("FWUPDATER_TRACE");
    if (path == nullptr || *path == '\0') return;
    if (skipped_trace_path_ && *skipped_trace_path_ == path) return;
    // O_NONBLOCK: a FIFO without a reader fails at once (ENXIO) instead of holding the run.
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
      if (errno == ENXIO) SkipTraceFile(path, "no process is reading it");
      return;
    }
    // Writes may wait for a slow reader once there is one, as the production log's do.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::string line = Utf8FromUtf16(text) + "\n";
    WriteAll(fd, line.data(), line.size());  // one write: the line stays whole
    ::close(fd);
  }

  ExecutableLocation ExecutableFolder() override {
    std::vector<char> buffer(256);
    for (;;) {
      ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
      if (n < 0) return {};  // no /proc: paths beside the executable become relative
      if (static_cast<size_t>(n) < buffer.size()) {
        return SplitPosixPath(Utf16FromPosixBytes(std::string_view(buffer.data(), n)));
      }
      buffer.resize(buffer.size() * 2);
    }
  }

  bool PathExists(std::u16string_view path) override {
    struct stat info;
    return ::stat(NarrowPath(path).c_str(), &info) == 0;
  }

  std::unique_ptr<ReadableFile> OpenForRead(std::u16string_view path) override {
    int fd = OpenRegularFile(path);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixFile>(fd);
  }

  std::u16string FullPath(std::u16string_view path) override {
    if (path.empty() || path[0] == u'/') return std::u16string(path);
    std::vector<char> folder(4096);
    while (::getcwd(folder.data(), folder.size()) == nullptr) {
      if (errno != ERANGE) return std::u16string(path);
      folder.resize(folder.size() * 2);
    }
    std::u16string full = Utf16FromPosixBytes(folder.data());
    if (full.empty() || full.back() != u'/') full += u'/';
    return full + std::u16string(path);
  }

  std::u16string ReadProblem(std::u16string_view path) override {
    int fd = ::open(NarrowPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Utf16FromUtf8(std::strerror(errno));
    struct stat info;
    std::u16string problem;
    if (::fstat(fd, &info) != 0) {
      problem = Utf16FromUtf8(std::strerror(errno));
    } else if (S_ISDIR(info.st_mode)) {
      problem = u"it is a folder";
    } else if (!S_ISREG(info.st_mode)) {
      problem = u"it is not a regular file";
    }
    ::close(fd);
    return problem;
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
    return Windows1252FromUtf16(text);
  }

  std::optional<std::u16string> GetEnvironment(std::u16string_view name) override {
    const char* value = std::getenv(PosixBytesFromUtf16(name).c_str());
    if (value == nullptr) return std::nullopt;
    return Utf16FromPosixBytes(value);
  }

  ClockTime Now() override { return ReadClock(::localtime_r); }

  Uuid NewUuid() override {
    uint8_t bytes[kUuidRandomBytes];
    FillRandom(bytes, sizeof bytes);
    return UuidFromRandomBytes(bytes);
  }

  void SleepMs(uint32_t milliseconds) override {
    struct timespec left = {static_cast<time_t>(milliseconds / 1000),
                            static_cast<long>(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }

  void WaitForKey() override {
    static constexpr char kPrompt[] = "Press any key to continue . . . ";
    std::fflush(stdout);
    SystemConsole().WriteNarrow(kPrompt);
    // With standard output redirected (`> run.txt`) and the keys still coming from a
    // terminal, the prompt shows on that terminal as well: otherwise the program waits with
    // nothing on the screen and looks hung. Not on standard error, which may be redirected
    // into the same file.
    int terminal = -1;
    if (!::isatty(STDOUT_FILENO) && ::isatty(STDIN_FILENO)) {
      if (const char* name = ::ttyname(STDIN_FILENO)) {
        terminal = ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
      }
    }
    if (terminal >= 0) WriteAll(terminal, kPrompt, sizeof kPrompt - 1);
    ReadOneKey();
    SystemConsole().WriteNarrow("\n");
    if (terminal >= 0) {
      WriteAll(terminal, "\n", 1);
      ::close(terminal);
    }
  }

  std::unique_ptr<AppendFile> OpenForAppend(std::u16string_view path, std::string* error) override {
    // O_NONBLOCK: a FIFO without a reader fails at once (ENXIO) instead of waiting for one.
    int fd = ::open(NarrowPath(path).c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
      *error = errno == ENXIO ? "no process is reading it" : SystemReason(errno);
      return nullptr;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode))) {
      ::close(fd);
      *error = "it is not a regular file";
      return nullptr;
    }
    const bool regular = S_ISREG(info.st_mode);
    if (regular) {
      // Opened again for reading too, to see whether the log's last line has its end; a
      // file that may be written but not read is appended to without that look.
      int both = ::open(NarrowPath(path).c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
      struct stat again;
      if (both >= 0 && ::fstat(both, &again) == 0 && again.st_dev == info.st_dev &&
          again.st_ino == info.st_ino) {
        ::close(fd);
        fd = both;
      } else if (both >= 0) {
        ::close(both);
      }
    }
    // Writes may wait for a slow reader once there is one.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::make_unique<PosixAppendFile>(fd, regular);
  }

  ClockTime UtcNow() override { return ReadClock(::gmtime_r); }

  uint64_t MonotonicMs() override {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  }

  std::string DeviceKey(std::string_view device_path) override {
    std::string absolute(device_path);
    if (char* real = ::realpath(absolute.c_str(), nullptr)) {
      absolute = real;
      std::free(real);
    }
    return absolute;
  }

  std::unique_ptr<DeviceLock> LockDevice(std::string_view device_path,
                                         std::string* error) override {
    const std::string absolute = DeviceKey(device_path);
    const char* folder = std::getenv("TMPDIR");
    std::string path = (folder != nullptr && *folder != '\0') ? folder : "/tmp";
    // Appended piece by piece: `"/" + std::string` sets off GCC 12's -Wrestrict false alarm.
    path += '/';
    path += DeviceLockName(absolute);
    path += ".lock";
    int fd = OpenSharedFile(path, error);
    if (fd < 0) return nullptr;
    // Each lock has its own open file, so two threads of one process exclude each other too.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      const int reason = errno;
      ::close(fd);
      if (reason == EWOULDBLOCK) {
        error->clear();
      } else {
        *error = path + ": " + SystemReason(reason);
      }
      return nullptr;
    }
    return std::make_unique<PosixDeviceLock>(fd);
  }

  void SetInterruptMode(InterruptMode mode) override {
    g_interrupt_mode = static_cast<int>(mode);
    if (mode == InterruptMode::kEndProcess) {
      if (!g_interrupt_handlers_installed) return;
      for (int i = 0; i < 3; ++i) {
        ::sigaction(kInterruptSignals[i], &g_system_interrupt_actions[i], nullptr);
      }
      g_interrupt_handlers_installed = false;
      return;
    }
    if (g_interrupt_handlers_installed) return;
    struct sigaction action = {};
    action.sa_handler = NoteInterruption;
    sigemptyset(&action.sa_mask);
    for (int signal_number : kInterruptSignals) sigaddset(&action.sa_mask, signal_number);
    action.sa_flags = SA_RESTART;
    g_error_is_terminal = ::isatty(STDERR_FILENO) ? 1 : 0;
    for (int i = 0; i < 3; ++i) {
      ::sigaction(kInterruptSignals[i], &action, &g_system_interrupt_actions[i]);
    }
    g_interrupt_handlers_installed = true;
  }

  bool Interrupted() override { return g_interrupted != 0; }
  bool Closing() override { return false; }

  CommandOutcome RunCommand(
      std::u16string_view command_line,
      const std::vector<std::pair<std::u16string, std::u16string>>& environment,
      uint32_t timeout_ms) override {
    return RunCommandPosix(command_line, environment, timeout_ms);
  }

  bool IssueStamp(const StampRule& next, std::string* issued, std::string* error) override {
    const char* configured = std::getenv("FWUPDATER_STAMP_FILE");
    if (configured != nullptr && *configured != '\0') {
      return IssueLineStamp(configured, next, issued, error);
    }
    const std::string path = "/var/tmp/fwupdater-serial.stamp";
    std::string reason;
    const int fd = OpenSharedFile(path, &reason);
    if (fd < 0) {
      *error = "the serial stamp lock cannot be had: " + reason;
      return false;
    }
    ClosingFd closing(fd);  // closing drops the flock
    if ((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
      *error = "the serial stamp cannot be recorded: " + path + ": " + SystemReason(EACCES);
      return false;
    }
    if (const int code = FlockWithin(fd, kStampLockWaitMs); code != 0) {
      *error = "the serial stamp lock cannot be had: " + path + ": " +
               (code == ETIMEDOUT ? "another process has held it for more than 10 s"
                                  : SystemReason(code));
      return false;
    }
    std::string last;
    std::string stamp;
    if (!ReadStampRecord(fd, path, &last, error) ||
        !ApplyStampRule(next, path, last, &stamp, error) ||
        !WriteStampRecord(fd, path, stamp, error)) {
      return false;
    }
    *issued = stamp;
    return true;
  }

  bool OwnsConsoleWindow() override { return false; }

  std::string HostName() override {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
  }

  std::optional<std::string> FileIdentity(std::u16string_view path) override {
    struct stat info;
    if (::stat(NarrowPath(path).c_str(), &info) != 0) return std::nullopt;
    return IdentityText(info);
  }

  bool RemoveFile(std::u16string_view path) override {
    return ::unlink(NarrowPath(path).c_str()) == 0;
  }

 private:
  // Traces to `path` stop for the rest of the process, said once on standard error.
  void SkipTraceFile(const char* path, const char* reason) {
    skipped_trace_path_ = path;
    SystemConsole().WriteError(
        std::string("fwupdater: trace file ") + path + " skipped: " + reason + "\n", 0);
  }

  std::optional<std::string> skipped_trace_path_;

  // The system's random source: getrandom(2), else /dev/urandom, else the library's.
  static void FillRandom(uint8_t* out, size_t length) {
    size_t done = 0;
    while (done < length) {
      ssize_t n = ::getrandom(out + done, length - done, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (done < length) {
      int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        PosixFile urandom(fd);
        done += urandom.Read(out + done, length - done);
      }
    }
    if (done < length) {
      std::random_device device;
      for (; done < length; ++done) out[done] = static_cast<uint8_t>(device());
    }
  }
};

}  // namespace

Platform& SystemPlatform() {
  static PosixPlatform platform;
  return platform;
}

}  // namespace fwu
