// Other processes for the tests across processes: one implementation per system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fwsim::testing {

// The folder of the running executable.
std::string OwnFolder();
// Path of the fwsim_test_helper executable beside the running test.
std::string HelperPath();
// Runs `program` with `args` and returns its exit status (-1 when it could not run).
int RunProcess(const std::string& program, const std::vector<std::string>& args);
// Identifies this process in scratch folder names.
unsigned long ProcessId();
// A file's last write time in nanoseconds since 1970 (in 100 ns steps on Windows), and
// setting it exactly, as the standard library's calls do not everywhere.
int64_t WriteTimeNs(const std::string& path);
void SetWriteTimeNs(const std::string& path, int64_t ns);

}  // namespace fwsim::testing
