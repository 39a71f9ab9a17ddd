// fwtool's entry point on POSIX: the arguments arrive as UTF-8 bytes.
#include <sstream>
#include <string>
#include <vector>

#include "fwtool.h"
#include "platform/text.h"
#include "tool_system.h"

int main(int argc, char** argv) {
  std::vector<std::u16string> args;
  for (int i = 0; i < argc; ++i) args.push_back(fwu::Utf16FromUtf8(argv[i]));
  std::ostringstream out;
  std::ostringstream err;
  const int status = fwu::tool::FwtoolMain(args, out, err);
  const bool written = fwu::tool::WriteStandardText(out.view(), false);
  fwu::tool::WriteStandardText(err.view(), true);
  // Both texts are written after the command has ended. A report that could not be written turns
  // even a success into status 1; a lost error text changes nothing.
  return written ? status : fwu::tool::kExitBadFile;
}
