// The program's own flags. The command line belongs to the run modes, so a flag counts only
// when it is the one and only argument; anything else goes to the run-mode dispatch.
#pragma once

#include <string>
#include <vector>

namespace fwu {

enum class ProgramFlag {
  kNone,     // not a flag: run as usual
  kHelp,     // --help, -h, /?
  kVersion,  // --version
};

// `args[0]` is the program name.
ProgramFlag ParseProgramFlag(const std::vector<std::u16string>& args);

// What --help prints: the run modes and their arguments, the files read beside the
// executable, the environment variables and the exit status.
const char* UsageText();

// What --version prints.
inline constexpr char kVersionText[] = "fwupdater 5.0.0.0\n";

}  // namespace fwu
