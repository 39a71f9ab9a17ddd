// The program's own flags. The command line belongs to the run modes, so a flag counts only
// when it is the one and only argument; anything else goes to the run-mode dispatch.
#pragma once

#include <string>
#include <vector>

#include "run/options.h"

namespace fwu {

enum class ProgramFlag {
  kNone,     // not a flag: run as usual
  kHelp,     // --help, -h, /?
  kVersion,  // --version
};

// `args[0]` is the program name.
ProgramFlag ParseProgramFlag(const std::vector<std::u16string>& args);

}  // namespace fwu
