// Runs a program as a child process, as an operator's shell would: empty standard input,
// both output streams captured, the environment of this process with some variables set,
// a working folder, and a time limit. One implementation per system (system_posix.cc,
// system_windows.cc).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace fwu::testing {

struct ChildOptions {
  // The child's working folder; empty: this process's own.
  std::filesystem::path folder;
  // "NAME=value" entries set in the child's environment on top of this process's own (an
  // entry "NAME=" sets the variable empty).
  std::vector<std::string> environment;
  // Ends the child when it runs longer; zero: no limit.
  std::chrono::milliseconds timeout{0};
};

struct ChildResult {
  int status = -1;         // the exit status; -1 when the child did not start or end normally
  bool timed_out = false;  // ended by the time limit
  std::string out;         // standard output as written (Windows: with its CR LF line ends)
  std::string err;         // standard error; why the child did not start, when it did not
};

// Runs `program` with `args` (UTF-8, not counting the program itself).
ChildResult RunChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const ChildOptions& options = {});

// The path of the running executable.
std::filesystem::path RunningExecutable();

// This process's id (in scratch folder names).
unsigned long CurrentProcessId();

}  // namespace fwu::testing
