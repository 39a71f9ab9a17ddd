// fwtool image info on the input as the image file: too short ones refused, every other one
// reported (failing only on a checksum mismatch).
#include "fwtool_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int status = fwu::fuzz::RunFwtool(u"image", u"info", data, size);
  fwu::fuzz::Require(size >= 4100 || status == fwu::tool::kExitBadFile,
                     "an image shorter than 4100 bytes is refused");
  return 0;
}
