/*
 * Compares the argument after the program name exactly, case included: `--Help` gives kNone, as
 * does an empty list.
 */
#include "run/command_line.h"

namespace fwu {

ProgramFlag ParseProgramFlag(const std::vector<std::u16string>& args) {
  if (args.size() != 2) return ProgramFlag::kNone;
  const std::u16string& arg = args[1];
  if (arg == u"--help" || arg == u"-h" || arg == u"/?") return ProgramFlag::kHelp;
  if (arg == u"--version") return ProgramFlag::kVersion;
  return ProgramFlag::kNone;
}

}  // namespace fwu
