// The system part of the test support on POSIX: children by fork and exec with their
// output in unnamed temporary files, file times, FIFOs, device nodes and this process's
// environment.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/text.h"
#include "tests/support/child_process.h"
#include "tests/support/environment.h"
#include "tests/support/test_files.h"

// RunChild builds the word and environment pointer arrays before it forks, so the child only has
// to move descriptors, change folder and exec. The parent then reads the start pipe, which gives
// either an errno or end of file, waits through WaitFor, and only after that reads the two output
// files. The file and environment functions below the runner are thin wrappers that share no state
// with it.
extern char** environ;

namespace fwu::testing {

namespace {

// The child writes through duplicates of this descriptor, which share its file offset, so the
// rewind is needed before reading. Closing also deletes the temporary file, so it can be read back
// once.
std::string ReadBack(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  std::fclose(file);
  return text;
}

// This process's environment with `changes` ("NAME=value") set on top.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  for (const std::string& change : changes) {
    // The '=' stays in the name so that only the exact variable is replaced: "A=1" removes "A=0"
    // but leaves "AB=0". Of two changes to one name, the later wins.
    const std::string name = change.substr(0, change.find('=')) + "=";
    std::erase_if(entries, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    entries.push_back(change);
  }
  return entries;
}

// The pointers lead into the strings of `words`, which must outlive them and stay unchanged; the
// final null ends the list for execve.
std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Waits for the child, ending it once `timeout` has passed (when not zero).
int WaitFor(pid_t child, std::chrono::milliseconds timeout, bool* timed_out) {
  int wait_status = 0;
  if (timeout.count() == 0) {
    while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    return wait_status;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // With WNOHANG the result is 0 while the child still runs, which leads on to the deadline
    // check.
    const pid_t ended = waitpid(child, &wait_status, WNOHANG);
    if (ended == child || (ended < 0 && errno != EINTR)) return wait_status;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(child, SIGKILL);
      *timed_out = true;
      // SIGKILL cannot be caught, so this wait ends soon; it also reaps the child, leaving no
      // zombie.
      while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
      }
      return wait_status;
    }
    const timespec pause{0, 2000000};  // 2 ms between looks
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

ChildResult RunChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const ChildOptions& options) {
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv = Pointers(words);
  std::vector<std::string> environment = ChildEnvironment(options.environment);
  std::vector<char*> envp = Pointers(environment);

  ChildResult result;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  if (out == nullptr || err == nullptr) {
    if (out != nullptr) std::fclose(out);
    if (err != nullptr) std::fclose(err);
    result.err = "tmpfile failed";
    return result;
  }
  // The child reports a failed start (its errno) on this pipe, which the exec closes.
  int start_pipe[2];
  if (pipe2(start_pipe, O_CLOEXEC) != 0) {
    std::fclose(out);
    std::fclose(err);
    result.err = std::string("pipe failed: ") + std::strerror(errno);
    return result;
  }
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    close(start_pipe[0]);
    close(start_pipe[1]);
    std::fclose(out);
    std::fclose(err);
    result.err = std::string("fork failed: ") + std::strerror(errno);
    return result;
  }
  if (child == 0) {
    close(start_pipe[0]);
    const int in = open("/dev/null", O_RDONLY);
    // The chain stops at the first step that fails, so errno still holds its reason when it is
    // saved below.
    if (in >= 0 && dup2(in, 0) >= 0 && dup2(fileno(out), 1) >= 0 && dup2(fileno(err), 2) >= 0 &&
        (options.folder.empty() || chdir(options.folder.c_str()) == 0)) {
      execve(argv[0], argv.data(), envp.data());
    }
    const int error = errno;
    // Reached only when a step above failed, since a successful execve does not return. _exit
    // skips the exit handlers and stdio buffers copied from the parent.
    if (write(start_pipe[1], &error, sizeof error) < 0) _exit(127);
    _exit(127);
  }
  // While the parent held its own write end open, the read below would never see end of file.
  close(start_pipe[1]);
  int start_error = 0;
  ssize_t got;
  // Blocks until the exec closes the pipe (0 bytes read) or the child sends its errno. The time
  // limit starts only after this.
  while ((got = read(start_pipe[0], &start_error, sizeof start_error)) < 0 && errno == EINTR) {
  }
  close(start_pipe[0]);
  const int wait_status = WaitFor(child, options.timeout, &result.timed_out);
  result.out = ReadBack(out);
  result.err = ReadBack(err);
  // The child has been reaped by now; status keeps its initial -1.
  if (got > 0) {
    result.err = program.string() + " did not start: " + std::strerror(start_error);
    return result;
  }
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return result;
}

std::filesystem::path RunningExecutable() {
  return std::filesystem::read_symlink("/proc/self/exe");
}

unsigned long CurrentProcessId() {
  return static_cast<unsigned long>(getpid());
}

// A file that cannot be examined gives 0, the same value as a write time at the start of 1970.
int64_t WriteTimeNs(const std::filesystem::path& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return 0;
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// UTIME_OMIT leaves the access time alone. 1500000000 ns is split into 1 s and 500000000 ns.
void SetWriteTimeNs(const std::filesystem::path& path, int64_t ns) {
  const timespec times[2] = {
      {0, UTIME_OMIT}, {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

bool MakeFifo(const std::filesystem::path& path) {
  return mkfifo(path.c_str(), 0600) == 0;
}

// Making a device node usually needs root, so without that right the system's own null device is
// returned, which lies outside `folder`.
std::filesystem::path DeviceLikeFile(const std::filesystem::path& folder) {
  const std::filesystem::path node = folder / "null-device";
  if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) return node;
  return "/dev/null";
}

// lstat does not follow links, so a symbolic link to a device is not counted as one.
bool IsDevice(const std::filesystem::path& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

void SetEnv(const char16_t* name, const std::u16string& value) {
  setenv(Utf8FromUtf16(name).c_str(), Utf8FromUtf16(value).c_str(), 1);
}

void UnsetEnv(const char16_t* name) {
  unsetenv(Utf8FromUtf16(name).c_str());
}

}  // namespace fwu::testing
