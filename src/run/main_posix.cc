// The POSIX entry point: UTF-8 arguments to UTF-16, then the run.
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/console.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "run/fwupdater_main.h"

namespace {

// The workers of a run started together each grow an allocation arena of their own, which
// glibc grows and trims in small steps. Each growth holds the address space's lock, and so
// the page faults of every other thread; each trim flushes the TLB of every processor
// running one of them. Growing in 4 MiB steps and keeping what was freed until the run
// ends makes a worker's whole life one or two such steps (32 workers: 71 instead of 274);
// the memory not touched costs nothing.
//
// glibc also makes up to eight arenas a processor, so each of 32 workers made one of its
// own while the main thread was still making the threads after it, and each arena's
// mappings held that up (a thread then took about 65 us to make instead of 28). Eight
// arenas, shared by workers that spend their time waiting on the device, are enough.
void TuneAllocator() {
#if defined(__GLIBC__)
  mallopt(M_TOP_PAD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_ARENA_MAX, 8);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  TuneAllocator();
  std::vector<std::u16string> args;
  args.reserve(argc);
  for (int i = 0; i < argc; ++i) args.push_back(fwu::Utf16FromPosixBytes(argv[i]));
  return fwu::FwUpdaterMain(fwu::SystemPlatform(), fwu::SystemConsole(), args);
}
