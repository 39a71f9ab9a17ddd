// The Windows entry point (linked with -municode): the wide arguments are UTF-16 already.
#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/platform.h"
#include "run/fwupdater_main.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t is a UTF-16 unit on Windows");

int wmain(int argc, wchar_t** argv) {
  std::vector<std::u16string> args;
  args.reserve(argc);
  for (int i = 0; i < argc; ++i) {
    std::u16string arg;
    for (const wchar_t* unit = argv[i]; *unit != L'\0'; ++unit) {
      arg.push_back(static_cast<char16_t>(*unit));
    }
    args.push_back(std::move(arg));
  }
  return fwu::FwUpdaterMain(fwu::SystemPlatform(), fwu::SystemConsole(), args);
}
