// fwtool's entry point on Windows: the wide (UTF-16) command line, so that any file name
// reaches the commands intact. Linked with -municode. The output reaches a console as
// UTF-16 and a file or pipe as UTF-8 (tool_system_windows.cc).
#include <sstream>
#include <string>
#include <vector>

#include "fwtool.h"
#include "tool_system.h"

int wmain(int argc, wchar_t** argv) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  std::vector<std::u16string> args;
  for (int i = 0; i < argc; ++i) {
    const std::wstring arg(argv[i]);
    args.emplace_back(arg.begin(), arg.end());
  }
  std::ostringstream out;
  std::ostringstream err;
  const int status = fwu::tool::FwtoolMain(args, out, err);
  const bool written = fwu::tool::WriteStandardText(out.view(), false);
  fwu::tool::WriteStandardText(err.view(), true);
  return written ? status : fwu::tool::kExitBadFile;
}
