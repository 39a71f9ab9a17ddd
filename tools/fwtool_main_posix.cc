// fwtool's entry point on POSIX: the arguments arrive as UTF-8 bytes.
#include <iostream>
#include <string>
#include <vector>

#include "fwtool.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  std::vector<std::u16string> args;
  for (int i = 0; i < argc; ++i) args.push_back(fwu::Utf16FromUtf8(argv[i]));
  const int status = fwu::tool::FwtoolMain(args, std::cout, std::cerr);
  std::cout.flush();
  return std::cout ? status : fwu::tool::kExitBadFile;
}
