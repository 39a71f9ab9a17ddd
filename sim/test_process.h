// Other processes for the tests across processes: one implementation per system.
#pragma once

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

}  // namespace fwsim::testing
