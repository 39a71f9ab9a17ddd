// fwtool's entry point on Windows: the wide (UTF-16) command line, so that any file name
// reaches the commands intact. Linked with -municode.
#include <iostream>
#include <string>
#include <vector>

#include "fwtool.h"

int wmain(int argc, wchar_t** argv) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  std::vector<std::u16string> args;
  for (int i = 0; i < argc; ++i) {
    const std::wstring arg(argv[i]);
    args.emplace_back(arg.begin(), arg.end());
  }
  const int status = fwu::tool::FwtoolMain(args, std::cout, std::cerr);
  std::cout.flush();
  return std::cout ? status : fwu::tool::kExitBadFile;
}
