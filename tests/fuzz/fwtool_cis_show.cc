// fwtool cis show on the input as the block file: 512 bytes are always reported, any other
// size is refused.
#include "config/cis_block.h"
#include "fwtool_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int status = fwu::fuzz::RunFwtool(u"cis", u"show", data, size);
  fwu::fuzz::Require((status == fwu::tool::kExitOk) == (size == fwu::kCisBlockSize),
                     "exactly the 512-byte files are shown");
  return 0;
}
