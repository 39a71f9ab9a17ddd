// Test support: runs a program as a child process, as an operator's shell would, with
// empty standard input and both output streams captured. One implementation per platform
// (child_process_posix.cc, child_process_windows.cc).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fwu::tool::test_support {

struct ChildResult {
  int status = -1;  // the exit status; -1 when the child did not end normally
  std::string out;  // standard output as written (Windows: with its CR LF line ends)
  std::string err;
};

// Runs `program` with `args` (not counting the program itself) in the working folder
// `folder`.
ChildResult RunChild(const std::filesystem::path& program, const std::vector<std::u16string>& args,
                     const std::filesystem::path& folder);

// The path of the running executable.
std::filesystem::path RunningExecutable();

// Makes a FIFO at `path`; false where the platform has none (Windows).
bool MakeFifo(const std::filesystem::path& path);

// A name for a device: a new character device node in `folder` (a second /dev/null) where
// this process may make one, else the system's own null device ("/dev/null", "NUL").
std::filesystem::path DeviceLikeFile(const std::filesystem::path& folder);

// True when `path` still names a device (a character device on POSIX).
bool IsDevice(const std::filesystem::path& path);

}  // namespace fwu::tool::test_support
