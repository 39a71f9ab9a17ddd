/*
 * Starts a child program and waits for its end, finds the helper beside the running executable,
 * and reads and sets file times, through POSIX calls and /proc. The functions share no state.
 * HelperPath builds on OwnFolder, and its result can serve as RunProcess's program.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/test_process.h"

extern char** environ;

namespace fwsim::testing {

std::string OwnFolder() {
  char path[4096];
  // readlink adds no terminating zero, so the returned length bounds the string.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string text(path, static_cast<size_t>(n));
  return text.substr(0, text.rfind('/'));
}

std::string HelperPath() {
  return OwnFolder() + "/fwsim_test_helper";
}

int RunProcess(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `all`, which must stay unchanged until the spawn.
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  // A child ended by a signal has no exit status and gives -1 too.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

unsigned long ProcessId() {
  return static_cast<unsigned long>(getpid());
}

int64_t WriteTimeNs(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return 0;
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

void SetWriteTimeNs(const std::string& path, int64_t ns) {
  // UTIME_OMIT keeps the access time; 1500000000 ns becomes 1 s and 500000000 ns.
  const timespec times[2] = {
      {0, UTIME_OMIT}, {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace fwsim::testing
