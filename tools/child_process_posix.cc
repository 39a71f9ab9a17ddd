// Child processes for the tests on POSIX: fork and exec, output into unnamed temporary files.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "child_process.h"
#include "platform/text.h"

namespace fwu::tool::test_support {

namespace {

std::string ReadBack(std::FILE* file) {
  std::string text;
  // The child wrote through a duplicate of this descriptor and shares its file offset, which now
  // stands at the end of the output.
  std::rewind(file);
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  std::fclose(file);
  return text;
}

}  // namespace

ChildResult RunChild(const std::filesystem::path& program, const std::vector<std::u16string>& args,
                     const std::filesystem::path& folder) {
  std::vector<std::string> words{program.string()};
  for (const auto& arg : args) words.push_back(Utf8FromUtf16(arg));
  std::vector<char*> argv;
  // The pointers go into the strings of `words`, so that vector must be complete first: growing it
  // could move them.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  if (out == nullptr || err == nullptr) throw std::runtime_error("tmpfile failed");
  // Pending output is written now, so that the child does not start with a copy of it.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(fileno(out), 1) < 0 || dup2(fileno(err), 2) < 0 ||
        chdir(folder.c_str()) != 0) {
      // _exit leaves the parent's exit handlers and stdio buffers alone. A failed setup shows up
      // as status 126, a failed exec as 127.
      _exit(126);
    }
    // The folder has already changed, so a relative program path is resolved against `folder`.
    execv(argv[0], argv.data());
    _exit(127);
  }
  int wait_status = 0;
  // Waits again when a signal interrupts the call.
  while (waitpid(child, &wait_status, 0) < 0) {
  }
  ChildResult result;
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  result.out = ReadBack(out);
  result.err = ReadBack(err);
  return result;
}

std::filesystem::path RunningExecutable() {
  return std::filesystem::read_symlink("/proc/self/exe");
}

bool MakeFifo(const std::filesystem::path& path) {
  return mkfifo(path.c_str(), 0600) == 0;
}

std::filesystem::path DeviceLikeFile(const std::filesystem::path& folder) {
  const std::filesystem::path node = folder / "null-device";
  // Device 1, 3 is the null device on Linux. Creating it takes privileges, and an existing node
  // also makes the call fail; both lead to the fallback.
  if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) return node;
  return "/dev/null";
}

bool IsDevice(const std::filesystem::path& path) {
  struct stat st;
  // lstat does not follow links, so a link to a device does not count.
  return lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace fwu::tool::test_support
