// The POSIX entry point: UTF-8 arguments to UTF-16, then the run.
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "run/fwupdater_main.h"

int main(int argc, char** argv) {
  std::vector<std::u16string> args;
  args.reserve(argc);
  for (int i = 0; i < argc; ++i) args.push_back(fwu::Utf16FromPosixBytes(argv[i]));
  return fwu::FwUpdaterMain(fwu::SystemPlatform(), fwu::SystemConsole(), args);
}
